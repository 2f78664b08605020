/*
 * Drives apply_pending_update with recording hooks, so a hand-off can be followed without starting
 * an installer or ending the test process. A test stages an installer, its signature and a marker,
 * calls run(), then checks the recorded launches, the exit count and what is left on disk. A
 * failed signature check removes the staged folder, while a failed launch keeps it. The last test
 * uses the real launch hook on a shell script instead.
 */
#include "kelmora/autoupdate/handoff.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kelmora/autoupdate/signature.hpp"
#include "update_fixture.hpp"

namespace kelmora::autoupdate {
namespace {

class Handoff : public testing::UpdateFixture {
 protected:
  struct Launch {
    std::filesystem::path program;
    std::vector<std::string> args;
  };

  // The launch hook stores its call and the exit hook only counts, so control comes back to the
  // test. With launch_error_ set, launch fails before storing anything, so launches_ holds
  // successful starts only. Both hooks capture this and must not outlive the fixture.
  HandoffHooks recording_hooks() {
    return {[this](const std::filesystem::path& program,
                   const std::vector<std::string>& args) -> kelmora_common::Result<void> {
              if (launch_error_) return std::unexpected(kelmora_common::Error(*launch_error_));
              launches_.push_back({program, args});
              return {};
            },
            [this] { ++exits_; }};
  }
  // An installer staged in the version's folder, signed by `signer`.
  std::filesystem::path stage(const std::string& version, const testing::SigningKey& signer) {
    auto installer = settings_.updates_dir / version / "setup.run";
    write(installer, "#!/bin/sh\n");
    write(signature_path(installer), signer.sign("#!/bin/sh\n"));
    mark(version, installer.string());
    return installer;
  }
  // Pastes the texts into JSON without escaping, so a path given here must hold no quotes or
  // backslashes.
  void mark(const std::string& version, const std::string& installer) {
    write(marker(), R"({"version":")" + version + R"(","installer":")" + installer + R"("})");
  }
  std::filesystem::path marker() const { return settings_.updates_dir / "pending.json"; }
  // Each call builds new hooks, but they write to the same members, so launches_ and exits_ add up
  // over the runs of one test.
  void run() { apply_pending_update(settings_, recording_hooks()); }

  std::vector<Launch> launches_;
  int exits_ = 0;
  std::optional<std::string> launch_error_;
};

TEST_F(Handoff, NewerVerifiedInstallerRunsSilentlyAndTheProcessExits) {
  auto installer = stage("0.1.6", key_);
  run();
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].program, installer);
  EXPECT_EQ(launches_[0].args,
            (std::vector<std::string>{"/SP-", "/SILENT", "/NOCANCEL", "/NORESTART", "/update=1",
                                      "/LOG=" + (settings_.updates_dir / "install.log").string()}));
  EXPECT_EQ(exits_, 1);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(logged("[autoupdate] handing off to installer for 0.1.6 \u2014 exiting"));
  EXPECT_TRUE((std::filesystem::status(installer).permissions() &
               std::filesystem::perms::owner_exec) != std::filesystem::perms::none);
}

TEST_F(Handoff, StaleOrUnparsableVersionsAreRemoved) {
  // A lone 1 passes is_plain_version, but parse_version gives nothing for it, so it can name a
  // folder to remove yet never count as newer.
  for (auto version : {"0.1.5", "0.1.4", "1"}) {
    stage(version, key_);
    run();
    EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / version)) << version;
    EXPECT_FALSE(std::filesystem::exists(marker()));
  }
  EXPECT_TRUE(launches_.empty());
  EXPECT_EQ(exits_, 0);
}

TEST_F(Handoff, UnverifiableInstallerIsRemovedAndNeverStarted) {
  testing::SigningKey stranger;
  stage("0.1.6", stranger);
  run();
  EXPECT_TRUE(launches_.empty());
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.6"));
  EXPECT_TRUE(logged("failed verification"));

  auto unsigned_installer = stage("0.1.7", key_);
  // Only the signature goes; the marker and installer stay, so a missing signature has to count as
  // a failed check.
  std::filesystem::remove(signature_path(unsigned_installer));
  run();
  EXPECT_TRUE(launches_.empty());
  EXPECT_FALSE(std::filesystem::exists(settings_.updates_dir / "0.1.7"));
}

TEST_F(Handoff, BrokenMarkersAreDroppedAndNothingElseChanges) {
  // A version that is not plain could name a folder outside the updates folder.
  auto victim = settings_.updates_dir.parent_path() / "victim";
  // The folder must exist, or its survival below would prove nothing. Both ../victim and
  // 0.1.6/../../victim lead to it from the updates folder.
  std::filesystem::create_directories(victim);
  struct Case {
    std::string marker;
  } cases[] = {
      {"not json"},
      {R"({"version":"0.1.6"})"},
      {R"({"version":"../victim","installer":"/x"})"},
      {R"({"version":"0.1.6/../../victim","installer":"/x"})"},
  };
  for (const auto& c : cases) {
    write(marker(), c.marker);
    run();
    EXPECT_FALSE(std::filesystem::exists(marker())) << c.marker;
  }
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_TRUE(launches_.empty());
  run();  // no marker at all
  EXPECT_TRUE(launches_.empty());
}

TEST_F(Handoff, MissingInstallerOrFailedLaunchKeepsTheDownload) {
  mark("0.1.6", (settings_.updates_dir / "0.1.6" / "gone.run").string());
  // The folder exists but gone.run does not, so the test can see that a missing installer leaves
  // the folder alone.
  std::filesystem::create_directories(settings_.updates_dir / "0.1.6");
  run();
  EXPECT_TRUE(launches_.empty());
  EXPECT_TRUE(std::filesystem::exists(settings_.updates_dir / "0.1.6"));

  auto installer = stage("0.1.6", key_);
  launch_error_ = "start setup.run: Permission denied";
  run();
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(std::filesystem::exists(installer));
  EXPECT_TRUE(
      logged("[autoupdate] failed to launch staged installer: start setup.run: Permission denied"));
}

TEST_F(Handoff, RealLaunchStartsTheInstallerWithItsArgumentsAndDoesNotWait) {
  // The installer reports its arguments through a FIFO, so the test can wait for it.
  const auto fifo = home_.root() / "report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto installer = home_.root() / "setup.sh";
  // printf repeats its format for each argument, so the two arguments give /SILENT|a b| and the
  // bars show that the space did not split the second one.
  write(installer, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + fifo.string() + "'\n");
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all);

  // Opening a FIFO to read normally waits for a writer. Without O_NONBLOCK this line would hang,
  // as the script that writes starts only afterwards.
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(default_handoff_hooks().launch(installer, {"/SILENT", "a b"}));
  std::string report;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 20000) > 0) {
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means the script has closed its end and the report is whole. If nothing arrives for 20
    // seconds, poll ends the loop and the comparison below fails instead of the test hanging.
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(report, "/SILENT|a b|");

  auto missing = default_handoff_hooks().launch(home_.root() / "nope", {});
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace kelmora::autoupdate
