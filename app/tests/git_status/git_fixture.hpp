#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace kelmora::git_status::testing
