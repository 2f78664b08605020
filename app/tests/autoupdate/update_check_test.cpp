/*
 * Runs update passes against two local servers: a plain HTTP one holds the manifest, and the
 * fixture's HTTPS one holds installers and their signatures. A test publishes an installer, points
 * the manifest at it, runs a pass and then judges the result by the returned error, the captured
 * log, the server's hit counts and the files under the updates directory. The loop test drives the
 * same passes from a second thread on a manual clock, and the last test covers the environment
 * switches alone.
 */
#include "kelmora/autoupdate/update_check.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kelmora/autoupdate/records.hpp"
#include "update_fixture.hpp"

namespace kelmora::autoupdate {
namespace {

using testing::ReleaseServer;

class UpdateCheck : public testing::UpdateFixture {
 protected:
  // The base class is built first, so `home_` already exists when its root is handed to this
  // second server.
  UpdateCheck() : http_(false, home_.root()) {}

  // The manifest (served over plain HTTP, as a test override URL may be) names an
  // installer on the HTTPS host.
  void release(const std::string& version, const std::string& url_path = "/dl/setup.run") {
    const std::string url = https_.url(url_path);
    http_.serve("/stable/latest.json", R"({"stable":{"version":")" + version +
                                           R"(","platforms":{"linux-x86_64":{"url":")" + url +
                                           R"("}}}})");
  }
  UpdateChecker checker() { return UpdateChecker(settings_, http_.url("/stable/latest.json")); }
  // Turns a successful pass into an empty string, so one comparison with "" both checks success
  // and prints the error text on failure.
  std::string pass_error(UpdateChecker& c) {
    auto r = c.run_pass();
    return r ? std::string() : r.error().message();
  }

  ReleaseServer http_;
};

TEST_F(UpdateCheck, NewerReleaseIsDownloadedOnceAndMarkedPending) {
  publish("/dl/setup.run", "v6", key_);
  release("0.1.6");
  auto c = checker();
  ASSERT_EQ(pass_error(c), "");
  auto pending = parse_pending(read(settings_.updates_dir / "pending.json"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "0.1.6");
  EXPECT_EQ(pending->installer, (settings_.updates_dir / "0.1.6" / "setup.run").string());
  EXPECT_TRUE(logged("[autoupdate] version 0.1.6 ready \u2014 takes effect on next launch"));
  EXPECT_TRUE(logged("[autoupdate] update available: 0.1.5 \u2192 0.1.6 \u2014 downloading " +
                     https_.url("/dl/setup.run")));

  // The same release again: nothing is fetched but the manifest.
  ASSERT_EQ(pass_error(c), "");
  // The count covers both passes so far: the first one downloaded the installer, the second left
  // it at 1.
  EXPECT_EQ(https_.hits("/dl/setup.run"), 1);

  publish("/dl/setup7.run", "v7", key_);
  release("0.1.7", "/dl/setup7.run");
  ASSERT_EQ(pass_error(c), "");
  pending = parse_pending(read(settings_.updates_dir / "pending.json"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "0.1.7");
  // Staging 0.1.7 also removes the directory of the superseded 0.1.6, so one staged version
  // remains.
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6"));
  EXPECT_TRUE(std::filesystem::exists(settings_.updates_dir / "0.1.7" / "setup7.run"));
}

TEST_F(UpdateCheck, SameOrOlderReleaseIsUpToDate) {
  publish("/dl/setup.run", "x", key_);
  for (auto version : {"0.1.5", "v0.1.5", "0.1.5-beta", "0.1.4"}) {
    release(version);
    auto c = checker();
    EXPECT_EQ(pass_error(c), "") << version;
    // The log repeats the version as the manifest spells it, "v" and "-beta" included. The closing
    // parenthesis matters because the log builds up over the loop: "latest 0.1.5)" cannot be
    // satisfied by a line for 0.1.5-beta.
    EXPECT_TRUE(
        logged(std::string("[autoupdate] up to date (current 0.1.5, latest ") + version + ")"));
  }
  EXPECT_EQ(https_.hits("/dl/setup.run"), 0);
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "pending.json"));
}

TEST_F(UpdateCheck, EveryFailureIsReportedAndStagesNothing) {
  testing::SigningKey stranger;
  // Body and signature are both served, but the settings trust `key_` and not this signer, so the
  // pass gets as far as verification before it fails.
  publish("/dl/bad.run", "tampered", stranger);
  const std::string manifest_path = "/stable/latest.json";
  auto manifest = [&](const std::string& json) { http_.serve(manifest_path, json); };
  struct Case {
    // Run inside the loop, not when the table is built: all cases share one manifest path, and
    // each setup replaces the manifest of the case before.
    std::function<void()> setup;
    std::string message_start;
  } cases[] = {
      {[&] { release("0.1.6", "/dl/bad.run"); }, "verify "},
      {[&] { release("0.1.6/../../../../evil"); }, "unsafe version text: 0.1.6/../../../../evil"},
      {[&] { release("0.1.6", "/dl/.."); }, "unsafe installer name in url: "},
      {[&] { release("1"); }, "unparsable version: latest=1 current=0.1.5"},
      {[&] { release("0.1.x"); }, "unparsable version: latest=0.1.x current=0.1.5"},
      {[&] {
         manifest(R"({"stable":{"version":"0.1.6","platforms":{"x":{"url":"https://h/a"}}}})");
       },
       "manifest has no asset for platform 'linux-x86_64'"},
      {[&] {
         manifest(
             R"({"stable":{"version":"0.1.6","platforms":{"linux-x86_64":{"url":"http://h/a"}}}})");
       },
       "refusing non-https update url: http://h/a"},
      {[&] {
         manifest(
             R"({"stable":{"version":"0.1.6","platforms":{"linux-x86_64":{"url":"HTTPS://h/a"}}}})");
       },
       "refusing non-https update url: HTTPS://h/a"},
      {[&] { manifest(R"({"stable":{"version":"0.1.6"}})"); },
       "parse manifest: missing field `platforms`"},
      {[&] { manifest("not json"); }, "parse manifest: "},
  };
  for (const auto& c : cases) {
    c.setup();
    auto checker_ = checker();
    auto error = pass_error(checker_);
    EXPECT_TRUE(error.starts_with(c.message_start)) << error;
    EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "pending.json")) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "pending.json"));
  // Appended to the updates directory, "0.1.6/../../../../evil" would climb out of the version
  // folder and then three levels above the updates directory.
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "evil"));
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6" / "bad.run"));

  UpdateChecker missing(settings_, http_.url("/nope.json"));
  auto error = missing.run_pass();
  ASSERT_FALSE(error);
  EXPECT_TRUE(error.error().message().starts_with("fetch manifest: ")) << error.error().message();
}

TEST_F(UpdateCheck, FirstPassAfterThirtySecondsThenEverySixHours) {
  release("0.1.5");
  auto c = checker();
  kelmora_common::ManualClock clock;
  // Atomic because this thread clears it while the loop thread reads it through the callback.
  std::atomic<bool> running{true};
  std::thread loop([&] { run_update_loop(c, clock, [&] { return running.load(); }); });
  const std::string path = "/stable/latest.json";

  // The loop has to be asleep on the clock before time moves, so that the advance counts against
  // its delay. The same wait comes before the later advances that start a new sleep.
  clock.wait_for_sleepers(1);
  clock.advance(kFirstCheckDelay - std::chrono::seconds(1));
  EXPECT_EQ(http_.hits(path), 0);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(http_.wait_for_hits(path, 1));
  // A hit shows just that the request arrived. Waiting for the log line as well makes sure the
  // pass has finished with the good manifest before it is replaced below.
  ASSERT_TRUE(wait_for_log("[autoupdate] up to date"));

  http_.serve(path, "broken");
  clock.wait_for_sleepers(1);
  clock.advance(kCheckInterval);
  ASSERT_TRUE(http_.wait_for_hits(path, 2));
  // A failed pass is logged and the loop goes on.
  ASSERT_TRUE(wait_for_log("[autoupdate] check failed: parse manifest: "));

  // Cleared before the clock moves, so the loop wakes from its last sleep, sees false and returns
  // without a third request; the hit count stays at 2.
  running = false;
  clock.wait_for_sleepers(1);
  clock.advance(kCheckInterval);
  loop.join();
  EXPECT_EQ(http_.hits(path), 2);
}

TEST(UpdateEnvironment, SwitchesAndManifestOverride) {
  ::setenv("KELMORA_NO_AUTOUPDATE", "", 1);
  // The variable's presence decides, not its value: empty and "0" both switch checks off, and
  // unsetting it switches them on.
  EXPECT_FALSE(update_check_enabled());
  ::setenv("KELMORA_NO_AUTOUPDATE", "0", 1);
  EXPECT_FALSE(update_check_enabled());
  ::unsetenv("KELMORA_NO_AUTOUPDATE");
  EXPECT_TRUE(update_check_enabled());

  ::setenv("KELMORA_UPDATE_MANIFEST_URL", "  \t", 1);
  EXPECT_EQ(manifest_url_from_environment(), kDefaultManifestUrl);
  ::setenv("KELMORA_UPDATE_MANIFEST_URL", " http://127.0.0.1:1/m.json", 1);
  // Blank text counts as unset, but any other override is returned untouched, here with its
  // leading space.
  EXPECT_EQ(manifest_url_from_environment(), " http://127.0.0.1:1/m.json");
  // Bytes that are not UTF-8 are no URL text: the built-in one is used.
  ::setenv("KELMORA_UPDATE_MANIFEST_URL", "https://h/\xFF.json", 1);
  EXPECT_EQ(manifest_url_from_environment(), kDefaultManifestUrl);
  ::unsetenv("KELMORA_UPDATE_MANIFEST_URL");
  EXPECT_EQ(manifest_url_from_environment(), kDefaultManifestUrl);
}

}  // namespace
}  // namespace kelmora::autoupdate
