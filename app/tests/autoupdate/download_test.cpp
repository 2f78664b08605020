/*
 * Runs download_update and write_pending_update and checks the returned path or error, the files
 * left on disk and, in places, the log or the server's hit counts. A typical test sets up a route
 * on the loopback server, then asks for it under a version that names the target folder. The reuse
 * tests call twice for one version, so the second call finds the file the first one left. The
 * marker test builds its folders by hand.
 */
#include "kelmora/autoupdate/download.hpp"

#include <gtest/gtest.h>

#include "kelmora/autoupdate/signature.hpp"
#include "update_fixture.hpp"

namespace kelmora::autoupdate {
namespace {

using testing::ReleaseServer;
using Download = testing::UpdateFixture;

TEST_F(Download, LandsInTheVersionFolderUnderTheUrlsLastSegment) {
  publish("/releases/0.1.6/setup.run", "installer bytes", key_);
  auto path = download_update(settings_, https_.url("/releases/0.1.6/setup.run"), "0.1.6");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, settings_.updates_dir / "0.1.6" / "setup.run");
  EXPECT_EQ(read(*path), "installer bytes");
  EXPECT_TRUE(verify_signed_file(*path, key_.public_key()));
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6" / "setup.part"));
}

TEST_F(Download, ReusesACompleteEarlierDownloadWithoutReadingTheBody) {
  publish("/setup.run", "version one", key_);
  auto url = https_.url("/setup.run");
  ASSERT_TRUE(download_update(settings_, url, "0.1.6"));
  // Same length, other bytes: a reuse keeps the file on disk as it was.
  https_.serve("/setup.run", "VERSION ONE");
  auto again = download_update(settings_, url, "0.1.6");
  ASSERT_TRUE(again) << again.error().message();
  // Lower case shows the bytes came from disk, since a new fetch would have brought the upper-case
  // ones.
  EXPECT_EQ(read(*again), "version one");
  EXPECT_TRUE(logged("[autoupdate] reusing already-downloaded " + again->string()));
}

TEST_F(Download, WithoutContentLengthItAlwaysDownloadsAgain) {
  publish("/setup.run", "first", key_, ReleaseServer::Body::Chunked);
  auto url = https_.url("/setup.run");
  ASSERT_TRUE(download_update(settings_, url, "0.1.6"));
  // A chunked answer carries no length, so there is nothing to hold the file on disk against. Both
  // bodies have five bytes, so only the text read back tells the second fetch from the first.
  publish("/setup.run", "other", key_, ReleaseServer::Body::Chunked);
  auto again = download_update(settings_, url, "0.1.6");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(read(*again), "other");
  EXPECT_FALSE(logged("reusing"));
}

TEST_F(Download, RedirectsAreFollowedButNeverDownToPlainHttp) {
  publish("/real/setup.run", "bytes", key_);
  https_.serve("/latest/setup.run", https_.url("/real/setup.run"), ReleaseServer::Body::Redirect);
  // The signature is looked for beside the URL that was asked for.
  https_.serve("/latest/setup.run.sig", key_.sign("bytes"));
  auto followed = download_update(settings_, https_.url("/latest/setup.run"), "0.1.6");
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(read(*followed), "bytes");

  ReleaseServer http(false, home_.root());
  http.serve("/setup.run", "bytes");
  https_.serve("/down/setup.run", http.url("/setup.run"), ReleaseServer::Body::Redirect);
  // A new version means a new folder. Under 0.1.6 the setup.run fetched above, also five bytes,
  // could be reused and hide the refusal.
  auto downgraded = download_update(settings_, https_.url("/down/setup.run"), "0.1.7");
  ASSERT_FALSE(downgraded);
  EXPECT_TRUE(downgraded.error().message().starts_with("download: "));
  // Zero hits proves the redirect was refused before a request went out; the error alone could
  // also come from a later failure.
  EXPECT_EQ(http.hits("/setup.run"), 0);
}

TEST_F(Download, ShortBodyFailsAndLeavesNoPartialFile) {
  publish("/setup.run", "12345", key_, ReleaseServer::Body::Truncated);
  auto r = download_update(settings_, https_.url("/setup.run"), "0.1.6");
  ASSERT_FALSE(r);
  // Truncated declares twice the body, so for 12345 it promises 10 bytes and drops the connection
  // after 5.
  EXPECT_EQ(r.error().message(), "truncated download: 5 of 10 bytes");
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6" / "setup.part"));
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6" / "setup.run"));
}

TEST_F(Download, BadSignatureRemovesTheDownload) {
  testing::SigningKey stranger;
  // The signature is well formed but made with a key other than key_, so it is the check itself
  // that has to fail.
  publish("/setup.run", "evil", stranger);
  auto r = download_update(settings_, https_.url("/setup.run"), "0.1.6");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("verify ")) << r.error().message();
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6" / "setup.run"));
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6" / "setup.run.sig"));
}

TEST_F(Download, RequestFailuresAndUnsafeNamesAreReported) {
  auto missing = download_update(settings_, https_.url("/nothing.run"), "0.1.6");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("download: ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("404"), std::string::npos);

  publish("/setup.run", "x", key_);
  auto unsigned_sig = https_.url("/setup.run");
  https_.serve("/setup.run.sig", "");
  auto no_sig = download_update(settings_, unsigned_sig, "0.1.6");
  ASSERT_FALSE(no_sig);

  // Version text becomes a folder name, so it must be digits and dots only. Even v0.1.6, which
  // parse_version accepts, is refused here.
  for (auto version : {"../escape", "0.1.6/../../x", "v0.1.6"}) {
    auto r = download_update(settings_, https_.url("/setup.run"), version);
    ASSERT_FALSE(r) << version;
    EXPECT_EQ(r.error().message(), std::string("unsafe version text: ") + version);
  }
  // 0.2.0 passes the text check, so the call gets as far as creating the folder and fails there,
  // because a plain file holds that name.
  write(settings_.updates_dir / "0.2.0", "a file where the folder goes");
  auto blocked = download_update(settings_, https_.url("/setup.run"), "0.2.0");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with(
      "create " + (settings_.updates_dir / "0.2.0").string() + ": "))
      << blocked.error().message();

  // The last URL segment would be the file name. Here it is .. or empty, and the message shows
  // that the name stops the call.
  for (auto url : {"https://h/a/..", "https://h/a/"}) {
    auto r = download_update(settings_, url, "0.1.6");
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().message().starts_with("unsafe installer name")) << url;
  }
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "escape"));
  // From the updates folder, 0.1.6/../../x goes into 0.1.6, back out, then up once more, which
  // would land here.
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir.parent_path() / "x"));
}

TEST_F(Download, PendingMarkerKeepsOnlyItsOwnVersionFolder) {
  const auto dir = settings_.updates_dir;
  write(dir / "0.1.6" / "setup.run", "old");
  write(dir / "0.1.7" / "setup.run", "new");
  write(dir / "install.log", "log");
  ASSERT_TRUE(write_pending_update(dir, dir / "0.1.7" / "setup.run", "0.1.7"));
  EXPECT_EQ(read(dir / "pending.json"), R"({"version":"0.1.7","installer":")" +
                                            (dir / "0.1.7" / "setup.run").string() + R"("})");
  EXPECT_FALSE(std::filesystem::exists(dir / "0.1.6"));
  EXPECT_TRUE(std::filesystem::exists(dir / "0.1.7" / "setup.run"));
  EXPECT_TRUE(std::filesystem::exists(dir / "install.log"));

  // With a plain file in place of the updates folder, the marker cannot be written inside it.
  write(home_.root() / "not-a-folder", "x");
  auto blocked =
      write_pending_update(home_.root() / "not-a-folder", dir / "0.1.7" / "setup.run", "0.1.7");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("write pending marker: "));
}

}  // namespace
}  // namespace kelmora::autoupdate
