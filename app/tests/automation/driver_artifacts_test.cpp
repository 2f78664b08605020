// What the integration driver does with folders and files around a run: the clean-up
// never removes a folder that is not the test's own, runs started in the same second get
// folders of their own, a final write that fails is answered as an error, and the action
// log, the video switch, the frame images and the input markers keep their forms.

#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// The variable names the base folder whenever it is set, an empty value included (the
// folders then start in the current folder); only when it is unset does the temporary
// folder serve.
TEST(DriverArtifactsTest, TheArtifactsVariableNamesTheBaseFolderWheneverItIsSet) {
  kelmora_common::testing::TempHome home;
  const fs::path tmp = home.root() / "tmp";
  const fs::path cwd = home.root() / "cwd";
  fs::create_directories(tmp);
  fs::create_directories(cwd);
  const auto saved_tmpdir =
      std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
  const fs::path saved_cwd = fs::current_path();
  ::setenv("TMPDIR", tmp.c_str(), 1);
  fs::current_path(cwd);
  const struct {
    std::optional<std::string> value;
    fs::path base;
  } cases[] = {
      {std::nullopt, tmp / "pembra_integration_test_artifacts"},
      {(home.root() / "given").string(), home.root() / "given"},
      {"", fs::path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "unset");
    if (c.value) {
      ::setenv(kArtifactsVariable, c.value->c_str(), 1);
    } else {
      ::unsetenv(kArtifactsVariable);
    }
    TestStore store;
    prepare_test_store("base_folder", store);
    const auto* folder = store.get<fs::path>(kArtifactsKey);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->parent_path(), c.base / "base_folder") << *folder;
    EXPECT_TRUE(fs::is_directory(*folder)) << *folder;
  }
  EXPECT_TRUE(fs::is_directory(cwd / "base_folder"));
  ::unsetenv(kArtifactsVariable);
  fs::current_path(saved_cwd);
  if (saved_tmpdir) {
    ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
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

TEST(ActionLogTest, StampsCountMinutesSecondsAndMillisecondsFromTheZeroTime) {
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const struct {
    nanoseconds elapsed;
    std::string_view stamp;
  } cases[] = {
      {nanoseconds(83'004'500'000), "[+01:23.004]"},
      {nanoseconds(0), "[+00:00.000]"},
      // An entry made before the zero time counts as made at it.
      {milliseconds(-5), "[+00:00.000]"},
      {milliseconds(59'999), "[+00:59.999]"},
      {minutes(100) + seconds(5), "[+100:05.000]"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsed_stamp(c.elapsed), c.stamp) << c.elapsed.count();
}

std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ActionLogTest, AnEmptyLogWritesNothingAndAWrittenOneReplacesTheOldFile) {
  kelmora_common::testing::TempHome home;
  const fs::path unused = home.root() / "never" / "recording.log";
  ASSERT_TRUE(ActionLog().write_to_file(unused).has_value());
  EXPECT_FALSE(fs::exists(unused.parent_path()));

  const fs::path path = home.root() / "run" / "recording.log";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "an older run's line one\nline two\nline three\n";
  // Without a start time the first entry is the zero.
  ActionLog log;
  log.push("Step started: first");
  log.push("Event: KeyDown ''");
  ASSERT_TRUE(log.write_to_file(path).has_value());
  auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[+00:00.000] Step started: first");
  EXPECT_TRUE(lines[1].starts_with("[+00:")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("] Event: KeyDown ''")) << lines[1];

  // A start set after the entries makes each of them stamped zero.
  log.set_start(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  ASSERT_TRUE(log.write_to_file(path).has_value());
  lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[+00:00.000] Event: KeyDown ''");
}

TEST(VideoSwitchTest, OnlyTheListedWordsOrTheTestsOwnNameStartTheRecorder) {
  const struct {
    const char* value;
    std::string_view name;
    bool on;
  } cases[] = {
      {nullptr, "alpha", false},      {"", "alpha", false},
      {"   ", "alpha", false},        {"1", "alpha", true},
      {"  all \t", "alpha", true},    {"ALL", "alpha", false},
      {"All", "alpha", false},        {"alpha, beta", "beta", true},
      {"alpha, beta", "alpha", true}, {"alpha, beta", "gamma", false},
      {"alph", "alpha", false},       {"Alpha", "alpha", false},
      {"0", "alpha", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video_requested(c.value, c.name), c.on)
        << (c.value ? "\"" + std::string(c.value) + "\"" : "unset") << " for " << c.name;
  }
}

// The RGBA bytes of a PNG file, or none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_png_rgba(const fs::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return pixels;
}

TEST(FrameImageTest, ABgraFrameIsWrittenAsRgbaAndARecordingIsWrittenOnce) {
  kelmora_common::testing::TempHome home;
  core::CapturedFrame frame;
  frame.width = 2;
  frame.height = 1;
  frame.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  frame.bgra = true;
  const fs::path shot = home.root() / "shot.png";
  ASSERT_TRUE(save_frame_png(frame, shot).has_value());
  EXPECT_EQ(read_png_rgba(shot), (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));

  VideoRecorder recorder;
  recorder.start();
  recorder.add_frame(frame);
  frame.bgra = false;
  recorder.add_frame(frame);
  const auto written = recorder.finalize(home.root() / "recording.mp4");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  ASSERT_TRUE(written->has_value());
  EXPECT_EQ(**written, home.root() / "recording_frames");
  EXPECT_EQ(read_png_rgba(**written / "recording_0000.png"),
            (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(read_png_rgba(**written / "recording_0001.png"),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(fs::exists(home.root() / "recording.mp4"));
  // The frames went with the first finalisation; a second one has nothing to write.
  const auto again = recorder.finalize(home.root() / "recording.mp4");
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
}

TEST(OverlayLogTest, PressesDragsAndReleasesAreMarkedOnlyWhileTheRecorderRecords) {
  TestStore store;
  store.insert(std::string(kVideoRecorderKey), VideoRecorder{});
  store.insert(std::string(kOverlayLogKey), OverlayLog{});
  const core::Event events[] = {
      core::LeftMouseDown{{1, 2}, {}, 1, false},
      core::MouseMoved{{3, 4}, false, false, false},
      core::ScrollWheel{{5, 6}, {0, 1}, false, {}},
      core::LeftMouseDragged{{7, 8}, {}},
      core::LeftMouseUp{{9, 10}, {}},
  };
  for (const auto& event : events) OverlayLog::record_event(event, store);
  EXPECT_TRUE(store.get<OverlayLog>(kOverlayLogKey)->entries().empty());

  store.get<VideoRecorder>(kVideoRecorderKey)->start();
  for (const auto& event : events) OverlayLog::record_event(event, store);
  const auto& entries = store.get<OverlayLog>(kOverlayLogKey)->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<overlay_marker::MouseDown>(entries[0].marker));
  EXPECT_TRUE(std::holds_alternative<overlay_marker::MouseDragged>(entries[1].marker));
  ASSERT_TRUE(std::holds_alternative<overlay_marker::MouseUp>(entries[2].marker));
  EXPECT_EQ(std::get<overlay_marker::MouseUp>(entries[2].marker).position.x, 9.0f);
}

}  // namespace
}  // namespace pembraui_core::integration
