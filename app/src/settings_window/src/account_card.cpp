// The Account page's user card: the user's picture (downloaded through the asset cache,
// with the initials disc while it loads and when it cannot be had), name, subtitle and
// plan badge.

#include <utf8proc.h>

#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "settings_window/avatar.hpp"
#include "settings_window/mcp_config.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {

namespace pe = pembraui_core::elements;

namespace {

// Side of the square that holds the picture or the disc. The corner radius of 26 used for both is
// half of this, which is what makes them round, so the two numbers have to change together.
constexpr float kAvatarSize = 52;

// The first character (one code point) of `word`.
std::string_view first_character(std::string_view word) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
                                  static_cast<utf8proc_ssize_t>(word.size()), &cp);
  // utf8proc_iterate returns the byte length of the code point, 0 for empty input or a negative
  // error. In the last two cases one byte is asked for, so a malformed byte is kept as it is and
  // an empty word gives an empty view. A two-byte character such as a precomposed "É" returns both
  // bytes.
  return word.substr(0, n <= 0 ? 1 : static_cast<std::size_t>(n));
}

// Tells whether white space starts at byte `at` and reports in `length` how far the caller must
// step. Malformed bytes count as part of a word with length 1; the length is at least 1, so the
// loop in avatar_initials_text makes progress on bad input too.
bool white_space_at(std::string_view text, std::size_t at, std::size_t* length) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  *length = n <= 0 ? 1 : static_cast<std::size_t>(n);
  if (n <= 0) return false;
  const auto category = utf8proc_category(cp);
  // Tab to carriage return and U+0085 are control characters, not separators, so the category
  // tests would miss them and they are compared by value.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || category == UTF8PROC_CATEGORY_ZS ||
         category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

// Takes the first character of up to two words and upper-cases them together: "ada  b. lovelace"
// gives "AB", because the loop stops once the second word has begun. An empty or blank name gives
// "K".
std::string avatar_initials_text(std::string_view display_name) {
  std::string initials;
  int words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < display_name.size() && words < 2;) {
    std::size_t length = 1;
    if (white_space_at(display_name, at, &length)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
      initials += first_character(display_name.substr(at));
    }
    at += length;
  }
  if (initials.empty()) return "K";
  return unicode_upper(initials);
}

ElementPtr avatar_initials(const SettingsLook& look, std::string initials) {
  auto disc = pe::Container(pe::boxed(pe::Align(
                                {0, 0}, settings_text(look, std::move(initials), look.scaled(20),
                                                      ColorU{255, 255, 255, 255}))))
                  .with_decoration(settings_decoration(color_of(look.palette.accent), 26));
  return pe::boxed(pe::ConstrainedBox(pe::boxed(std::move(disc)), {kAvatarSize, kAvatarSize},
                                      {kAvatarSize, kAvatarSize}));
}

ElementPtr account_user_card(const SettingsLook& look, const AccountUser& user,
                             std::string plan_name) {
  const std::string initials = avatar_initials_text(user.display_name);
  ElementPtr avatar;
  // The picture and its placeholders share one fixed size, so the card does not shift when the
  // download ends. Loading and failure each get a disc of their own, since an element is handed
  // over to its parent.
  if (user.avatar_url) {
    avatar = pe::boxed(pe::ConstrainedBox(
        pe::boxed(pe::Image(avatar_source(*user.avatar_url))
                      .with_fit(pembraui_core::image_cache::FitType::Cover)
                      .with_corner_radii(pembraui_core::scene::uniform_corner_radii(26))
                      .with_loading_placeholder(avatar_initials(look, initials))
                      .with_error_placeholder(avatar_initials(look, initials))),
        {kAvatarSize, kAvatarSize}, {kAvatarSize, kAvatarSize}));
  } else {
    avatar = avatar_initials(look, initials);
  }
  auto names =
      pe::Flex::column()
          .with_child(settings_text(look, user.display_name, look.scaled(15.5f), look.strong()))
          .with_child(
              settings_boxed(settings_text(look, user.subtitle, look.scaled(13), look.muted()),
                             {3, 0, 0, 0}, {}, {}));
  auto identity = pe::Flex::row()
                      .with_spacing(16)
                      .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                      .with_child(std::move(avatar))
                      .with_child(pe::Flexible::tight(1, pe::boxed(std::move(names))));
  const auto accent = look.palette.accent;
  auto badge = settings_boxed(
      settings_text(look, std::move(plan_name), look.scaled(11.5f), color_of(accent)),
      {4, 10, 4, 10}, settings_decoration(with_alpha(accent, 30), 6, with_alpha(accent, 60)));
  // The identity part takes the width the badge leaves, which keeps the badge at the far end.
  auto row = pe::Flex::row()
                 .with_spacing(16)
                 .with_cross_axis_alignment(pe::CrossAxisAlignment::Center)
                 .with_child(pe::Flexible::tight(1, pe::boxed(std::move(identity))))
                 .with_child(std::move(badge));
  return settings_boxed(pe::boxed(std::move(row)), pe::EdgeInsets::uniform(18),
                        settings_decoration(look.tint(5), 12, look.tint(16)), {});
}

}  // namespace kelmora::settings_window
