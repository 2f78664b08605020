// What the integration driver does with folders and files around a run: the clean-up
// never removes a folder that is not the test's own, runs started in the same second get
// folders of their own, and a final write that fails is answered as an error.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "kelmora_common/testing/temp_home.hpp"
#include "pembraui_core/integration/action_log.hpp"
#include "pembraui_core/integration/driver.hpp"
#include "pembraui_core/integration/test_store.hpp"
#include "pembraui_core/integration/video_recorder.hpp"

namespace pembraui_core::integration {
namespace {

namespace fs = std::filesystem;

TEST(DriverCleanUpTest, OnlyAFolderOfTheTestsOwnIsRemovable) {
  kelmora_common::testing::TempHome home;
  const fs::path own = home.root() / "shared";
  fs::create_directories(own);
  const fs::path home_link = home.root() / "link-to-home";
  fs::create_directory_symlink(home.home(), home_link);
  struct Case {
    std::optional<fs::path> dir;
    bool removable;
  };
  const Case cases[] = {
      {std::nullopt, false},        {fs::path(), false},
      {fs::path("/"), false},       {fs::path("//"), false},
      {fs::path("/tmp/.."), false}, {home.home(), false},
      {home.home() / "", false},    {home.home() / "sub" / "..", false},
      {home_link, false},           {own, true},
      {home.home() / "sub", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(removable_test_folder(c.dir), c.removable)
        << (c.dir ? "\"" + c.dir->string() + "\"" : "unset");
  }
}

TEST(DriverArtifactsTest, RunsStartedInTheSameSecondGetFoldersOfTheirOwn) {
  kelmora_common::testing::TempHome home;
  const fs::path base = home.root() / "artifacts";
  std::set<fs::path> folders;
  for (int run = 0; run < 4; ++run) {
    const auto folder = make_artifacts_folder(base, "same_second");
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(folder.parent_path(), base / "same_second");
    // An earlier run's folder is never handed out again, even when it is empty.
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
    std::ofstream(folder / "recording.log") << "run " << run;
    folders.insert(folder);
  }
  EXPECT_EQ(folders.size(), 4u);
}

core::CapturedFrame small_frame() {
  core::CapturedFrame frame;
  frame.width = 2;
  frame.height = 2;
  frame.pixels.assign(2 * 2 * 4, 0x80);
  return frame;
}

TEST(DriverArtifactsTest, AFinalWriteThatFailsIsAnError) {
  kelmora_common::testing::TempHome home;
  // A file where a folder should be: nothing can be made below it, whoever runs the test.
  const fs::path plain = home.root() / "plain-file";
  std::ofstream(plain) << "not a folder";
  ActionLog log;
  log.push("Step started: write");
  struct Case {
    fs::path target;
    std::string_view error_start;
  };
  const Case cases[] = {
      {plain / "run" / "recording.log", "create "},
      // The device takes the file's creation and fails the write.
      {"/dev/full", "write /dev/full"},
  };
  for (const auto& c : cases) {
    const auto written = log.write_to_file(c.target);
    ASSERT_FALSE(written.has_value()) << c.target;
    EXPECT_TRUE(written.error().message().starts_with(c.error_start)) << written.error().message();
  }
  // libpng deletes a file it failed to write, so no device stands in for a full disk here:
  // only the folder makes the image fail.
  EXPECT_FALSE(save_frame_png(small_frame(), plain / "run" / "shot.png").has_value());
  VideoRecorder recorder;
  recorder.start();
  recorder.add_frame(small_frame());
  EXPECT_FALSE(recorder.finalize(plain / "run" / "recording").has_value());

  // The same writes succeed in a folder that can take them.
  const fs::path good = home.root() / "run";
  EXPECT_TRUE(log.write_to_file(good / "recording.log").has_value());
  EXPECT_TRUE(save_frame_png(small_frame(), good / "shot.png").has_value());
  recorder.add_frame(small_frame());
  const auto frames = recorder.finalize(good / "recording");
  ASSERT_TRUE(frames.has_value()) << frames.error().message();
  ASSERT_TRUE(frames->has_value());
  EXPECT_TRUE(fs::exists(**frames / "recording_0000.png"));
}

}  // namespace
}  // namespace pembraui_core::integration
