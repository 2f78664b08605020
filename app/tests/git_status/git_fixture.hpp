#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::git_status::testing {

// A temporary home with git configured for scripted commits: a fixed identity and
// no system or user configuration leaking in.
class GitFixture : public ::testing::Test {
 public:
  // Writes `text` to `file`, making its folders.
  static void write(const std::filesystem::path& file, const std::string& text);

 protected:
  GitFixture();
  ~GitFixture() override;

  std::filesystem::path root() const { return home_.root(); }
  // `git init -b main` of a new folder under the temporary root.
  std::filesystem::path make_repo(const std::string& name);
  // A bare repository plus a clone of it with one commit pushed to main.
  std::pair<std::filesystem::path, std::filesystem::path> make_origin_and_clone();
  // Runs git in `dir`; a failure fails the test. Returns standard output.
  std::string git(const std::filesystem::path& dir, std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::optional<std::string>>> env = {});
  void commit_all(const std::filesystem::path& dir, const std::string& message);

 private:
  kelmora_common::testing::TempHome home_;
};

// Collects log records of every level so a test can wait for one.
class LogCapture {
 public:
  LogCapture() {
    kelmora_common::LogFilter all;
    all.add_directives("trace");
    kelmora_common::set_log_filter(all);
    kelmora_common::set_log_sink_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
  }
  ~LogCapture() {
    kelmora_common::set_log_sink_for_testing({});
    kelmora_common::LogFilter defaults;
    defaults.add_directives(kelmora_common::kDefaultLogFilter);
    kelmora_common::set_log_filter(defaults);
  }
  // True once a record containing `text` was written (waits up to 20 s).
  bool wait_for(std::string_view text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& l : lines_) {
        if (l.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace kelmora::git_status::testing
