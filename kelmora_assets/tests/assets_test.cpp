/*
 * Checks the embedded tables against the asset folder in the source tree and pins the lookup
 * rules. One test hashes the files on disk with an outside tool and compares digests and sizes;
 * the others cover store counts, thumbnails, exact path matching and which stores a lookup
 * consults.
 */
#include "kelmora_assets/assets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora_assets {
namespace {

std::filesystem::path asset_dir() {
  return kelmora_common::testing::source_dir() / "kelmora_assets" / "assets";
}

// Lower-case with two digits per byte, as sha256sum prints, so the strings compare directly; buf
// holds the two digits and the terminator.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
  std::string out;
  char buf[3];
  for (auto b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(Assets, EveryFileOnDiskIsEmbeddedWithItsSha256) {
  // sha256sum is the independent judge of the generator's digests and bytes.
  auto out = kelmora_common::run_process(
      {.argv = {"/bin/sh", "-c",
                "cd \"$1\" && find . -type f | sort | sed 's|^\\./||' | xargs sha256sum", "sh",
                asset_dir().string()}});
  ASSERT_TRUE(out && out->status.success());
  int checked = 0;
  std::istringstream lines(out->out);
  std::string digest, path;
  // Extraction splits at white space, so this relies on asset paths without spaces.
  while (lines >> digest >> path) {
    std::optional<EmbeddedAsset> asset;
    if (path.starts_with("themes/")) {
      // Theme and font keys omit the store's folder: "themes/base16/base16_3024.yaml" is looked up
      // as "base16/base16_3024.yaml". The other stores use the path as listed.
      asset = find_asset(Store::Themes, path.substr(7));
    } else if (path.starts_with("fonts/")) {
      asset = find_asset(Store::Fonts, path.substr(6));
    } else {
      for (Store s : {Store::Icons, Store::Onboarding, Store::Backgrounds}) {
        if (!asset) asset = find_asset(s, path);
      }
    }
    // Must be an ASSERT, since the lines below dereference the asset.
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(hex(asset->sha256), digest) << path;
    EXPECT_EQ(asset->content.size(), std::filesystem::file_size(asset_dir() / path)) << path;
    EXPECT_TRUE(asset->last_modified && asset->created) << path;
    ++checked;
  }
  // A short or empty listing would otherwise pass unnoticed. The floor is 109, from icons,
  // onboarding images and backgrounds; themes and fonts only add to it.
  EXPECT_GE(checked, 66 + 3 + 40);
}

TEST(Assets, StoresHoldTheExpectedFiles) {
  EXPECT_EQ(asset_paths(Store::Icons).size(), 66u);
  EXPECT_EQ(asset_paths(Store::Onboarding).size(), 3u);
  EXPECT_EQ(asset_paths(Store::Backgrounds).size(), 40u);
  for (auto p : asset_paths(Store::Backgrounds)) {
    if (p.ends_with(".thumb.jpg")) continue;
    // Drops the four characters of ".jpg": "kelmora/onyx_bg.jpg" becomes "kelmora/onyx_bg", then
    // gains ".thumb.jpg".
    std::string thumb(p.substr(0, p.size() - 4));
    EXPECT_TRUE(find_asset(Store::Backgrounds, thumb + ".thumb.jpg")) << p;
  }
}

struct LookupCase {
  const char* path;
  bool found;
};

TEST(Assets, LoadLooksUpExactPathsAcrossStores) {
  const LookupCase cases[] = {
      {"icons/plus.svg", true},
      {"icons\\plus.svg", true},  // backslashes count as separators
      {"/icons/plus.svg", false},
      {"Icons/plus.svg", false},
      {"kelmora/onyx_bg.thumb.jpg", true},
      {"feature-workspace.png", true},
      {"icons", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = load_embedded_asset(c.path);
    EXPECT_EQ(r.has_value(), c.found) << c.path;
    if (!c.found) {
      // The message must carry the path exactly as the caller passed it.
      EXPECT_EQ(r.error().message(), std::string("no kelmora asset at path ") + c.path);
    }
  }
  auto a = load_embedded_asset("icons/plus.svg");
  auto b = load_embedded_asset("icons\\plus.svg");
  ASSERT_TRUE(a && b);
  // Equal pointers, not just equal bytes, show that both spellings reach the same row and that
  // nothing was copied.
  EXPECT_EQ(a->data(), b->data());
}

TEST(Assets, ExistsConsultsOnlyOnboardingImages) {
  EXPECT_FALSE(asset_exists("icons/plus.svg"));
  EXPECT_TRUE(asset_exists("feature-workspace.png"));
  EXPECT_TRUE(asset_exists("feature-workspa.png"));
  EXPECT_FALSE(asset_exists("kelmora/onyx_bg.jpg"));
}

}  // namespace
}  // namespace kelmora_assets
