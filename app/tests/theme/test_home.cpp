#include <gtest/gtest.h>

#include <optional>

#include "kelmora_common/testing/temp_home.hpp"
#include "test_support.hpp"

namespace {

// The process-wide catalogue reads the user's theme folder: every test program run
// gets an empty home of its own, so the developer's own themes never leak in.
class EmptyHome : public ::testing::Environment {
 public:
  void SetUp() override { home_.emplace(); }
  void TearDown() override { home_.reset(); }

 private:
  std::optional<kelmora_common::testing::TempHome> home_;
};

[[maybe_unused]] const auto* const kEmptyHome = ::testing::AddGlobalTestEnvironment(new EmptyHome);

}  // namespace

namespace kelmora::theme {

const std::vector<ThemeEntry>& list_without_user_files() {
  static const std::vector<ThemeEntry> list = build_theme_list(std::nullopt);
  return list;
}

}  // namespace kelmora::theme
