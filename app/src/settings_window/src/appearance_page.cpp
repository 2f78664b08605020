// The Appearance page: the themes as preview cards (a small terminal scene in each
// theme's colours), narrowed by the search field; a click on a card applies its theme.

#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/theme/catalogue.hpp"
#include "kelmora/theme/picker.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {
namespace {

namespace pe = pembraui_core::elements;
using pe::CrossAxisAlignment;
using pe::Flex;

// At most this many cards are built; the rest are counted.
constexpr std::size_t kShownThemes = 60;
// Height of the sample inside the frame, the same with and without a background picture, so that
// the cards come out equally tall.
constexpr float kFrameHeight = 104;

// "ls" and its listing in the theme's own colours, then a rule and the cursor.
ElementPtr theme_sample(const SettingsLook& look, const theme::ThemeColors& colors) {
  // The text size comes from the window's look while the colours come from the theme being shown,
  // so samples follow the user's scale.
  const float size = look.scaled(11.5f);
  const auto text = [&](std::string t, theme::Rgba c) {
    return settings_text(look, std::move(t), size, color_of(c));
  };
  // Tints are derived from a look's palette. The rule below needs one derived from the previewed
  // theme; taken from `look` it would follow the theme in force and might not stand out on this
  // card's background.
  SettingsLook own = look;
  own.palette = colors;
  auto listing = Flex::row()
                     .with_spacing(14)
                     .with_child(text("dir", colors.normal[4]))
                     .with_child(text("executable", colors.normal[1]))
                     .with_child(text("file", colors.foreground));
  auto command = settings_boxed(pe::boxed(Flex::column()
                                              .with_spacing(4)
                                              .with_child(text("ls", colors.foreground))
                                              .with_child(pe::boxed(std::move(listing)))),
                                {0, 0, 14, 0});
  // Minimum and maximum height are both 1, which fixes the thickness. The width has no upper
  // limit, so the stretching column sets it.
  auto rule = pe::boxed(
      pe::ConstrainedBox(settings_boxed(settings_empty(), {}, settings_decoration(own.tint(16))),
                         {0, 1}, {std::numeric_limits<float>::infinity(), 1}));
  return settings_boxed(
      pe::boxed(Flex::column()
                    .with_spacing(0)
                    .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                    .with_child(std::move(command))
                    .with_child(std::move(rule))
                    .with_child(settings_boxed(text("|", colors.accent), {8, 0, 0, 0}))),
      {12, 12, 10, 12});
}

}  // namespace

// Builds one card: the sample in a bordered frame, with the theme's name below. Inside the frame
// the colours come from `colors`. The name sits outside it on the page, so it takes the window's
// strong colour unless the theme is selected, when it takes the theme's accent.
ElementPtr theme_preview_card(const SettingsLook& look, const theme::ThemeColors& colors,
                              const std::string& name,
                              const std::optional<pembraui_core::assets::AssetSource>& thumbnail,
                              bool selected, bool hovered) {
  SettingsLook own = look;
  own.palette = colors;
  theme::Rgba background = colors.background;
  // Any transparency in the theme's background is dropped, so the page behind the card does not
  // mix into the preview.
  background.a = 255;
  ElementPtr inside;
  if (thumbnail) {
    // A veil in the theme's background colour, 140 of 255 or about 55% opaque, lies over the
    // picture and keeps the sample text readable. The order in the stack matters: picture, veil,
    // then sample on top.
    theme::Rgba veil = background;
    veil.a = 140;
    inside = pe::boxed(
        pe::Stack()
            .with_child(pe::boxed(
                pe::Image(*thumbnail).with_fit(pembraui_core::image_cache::FitType::Cover)))
            .with_child(settings_boxed(settings_empty(), {}, settings_decoration(color_of(veil))))
            .with_child(theme_sample(look, colors)));
  } else {
    inside = theme_sample(look, colors);
  }
  auto frame_box =
      pe::boxed(pe::ConstrainedBox(std::move(inside), {0, kFrameHeight},
                                   {std::numeric_limits<float>::infinity(), kFrameHeight}));
  // Selection is tested before hover, so pointing at the selected card does not take its accent
  // border away. The doubled border width below marks it as well.
  const ColorU border = selected  ? color_of(colors.accent)
                        : hovered ? own.fg_alpha(kStrongAlpha)
                                  : own.tint(16);
  auto decoration = settings_decoration(color_of(background), 8, border);
  if (selected) decoration.border_width = 2;
  auto frame = settings_boxed(std::move(frame_box), {}, std::move(decoration));
  auto label = settings_boxed(settings_text(look, name, look.scaled(13),
                                            selected ? color_of(colors.accent) : look.strong()),
                              {0, 2, 0, 0});
  return pe::boxed(Flex::column()
                       .with_spacing(6)
                       .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                       .with_child(std::move(frame))
                       .with_child(std::move(label)));
}

// Wraps the preview card so that it reacts to the mouse: the hover state goes into the card's
// border, and a click sends the theme's id in a SelectTheme action.
ElementPtr settings_theme_row(const SettingsLook& look, const theme::ThemeColors& colors,
                              MouseStateHandle state, std::string name, std::string id,
                              bool selected,
                              std::optional<pembraui_core::assets::AssetSource> thumbnail) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const pe::MouseState& s) {
    return theme_preview_card(look, colors, name, thumbnail, selected, s.is_hovered);
  });
  return settings_clickable(std::move(hoverable).with_cursor(pe::Cursor::PointingHand), look,
                            settings_action::SelectTheme{std::move(id)});
}

// Filters the catalogue in its own order. The query is trimmed and lower-cased here, so callers
// may pass it as typed. The result holds pointers to the entries behind `themes`, which must
// outlive it.
ThemeListing list_themes(std::span<const theme::ThemeEntry> themes, std::string_view query,
                         std::string_view current_id) {
  ThemeListing out;
  const std::string q = unicode_lower(kelmora_common::trim_unicode_white_space(query));
  for (const auto& entry : themes) {
    if (!theme::theme_matches_filter(q, current_id, entry)) continue;
    // Matches past the limit are still counted, so the page can say how many it left out: 75
    // matches give 60 shown and 15 hidden.
    if (out.shown.size() == kShownThemes) {
      ++out.hidden;
      continue;
    }
    out.shown.push_back(&entry);
  }
  return out;
}

ElementPtr render_themes_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  // Kept in a local variable because `listing` points into it until the page has been built.
  const auto themes = theme::theme_list();
  const std::string_view query =
      kelmora_common::trim_unicode_white_space(view.theme_search_query());
  const ThemeListing listing = list_themes(themes, query, view.theme_id());

  auto list = Flex::column().with_spacing(8).with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  // Adds the shown themes that `keep` accepts. The title goes in with the first of them, so a
  // section without matches leaves no heading behind.
  const auto section = [&](std::string title, const auto& keep) {
    bool titled = false;
    for (const theme::ThemeEntry* entry : listing.shown) {
      if (!keep(*entry)) continue;
      if (!titled) {
        list = decltype(list)(std::move(list).with_child(settings_section_title(look, title)));
        titled = true;
      }
      // Left empty for a theme without a background picture, which makes theme_preview_card draw
      // the sample straight on the background colour.
      std::optional<pembraui_core::assets::AssetSource> thumbnail;
      if (entry->background_image) {
        const auto source = theme::theme_thumbnail_source(*entry->background_image);
        thumbnail =
            source.kind == theme::ImageSource::Kind::Embedded
                ? pembraui_core::assets::AssetSource::bundled(std::string(source.embedded_path))
                : pembraui_core::assets::AssetSource::local_file(source.local_path);
      }
      // The theme's id serves three purposes here: it names the card's mouse state, so that cards
      // do not share hover, it is what the click sends, and it is compared with the current theme
      // to mark the selection.
      list = decltype(list)(std::move(list).with_child(settings_theme_row(
          look, entry->colors, view.mouse_state("theme_" + std::string(entry->id)), entry->name,
          std::string(entry->id), entry->id == view.theme_id(), std::move(thumbnail))));
    }
  };
  // The three conditions exclude one another and together cover all entries, so a shown theme
  // appears exactly once. A theme with a picture goes under the first heading whether it is dark
  // or light.
  section("Image Themes",
          [](const theme::ThemeEntry& e) { return e.background_image.has_value(); });
  section("Dark",
          [](const theme::ThemeEntry& e) { return !e.background_image && e.colors.is_dark; });
  section("Light",
          [](const theme::ThemeEntry& e) { return !e.background_image && !e.colors.is_dark; });

  // At most one line closes the list. An empty result comes first, then the count of hidden
  // matches, so the "Featured themes" text needs an empty query with nothing hidden. A search
  // whose matches all fit gets no line.
  std::optional<ElementPtr> status;
  if (listing.shown.empty()) {
    status = settings_text(look, "No themes match “" + std::string(query) + "”.",
                           look.scaled(12.5f), look.muted());
  } else if (listing.hidden > 0) {
    status = settings_text(
        look,
        "+" + std::to_string(listing.hidden) + " more — refine your search to narrow the list.",
        look.scaled(11.5f), look.faint());
  } else if (query.empty()) {
    status = settings_text(
        look, "Featured themes — search to browse all " + std::to_string(themes.size()) + ".",
        look.scaled(11.5f), look.faint());
  }
  if (status) list = decltype(list)(std::move(list).with_child(std::move(*status)));

  // The search field is a view of its own, embedded by its id. The page reads the typed text
  // separately through theme_search_query.
  auto search = settings_boxed(std::make_unique<pe::ChildView>(view.theme_search_editor().id()),
                               pe::EdgeInsets::uniform(10),
                               settings_decoration(look.tint(5), 10, look.tint(16)));
  std::vector<ElementPtr> card;
  card.push_back(pe::boxed(Flex::column()
                               .with_spacing(12)
                               .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                               .with_child(std::move(search))
                               .with_child(pe::boxed(std::move(list)))));
  return pe::boxed(Flex::column()
                       .with_spacing(20)
                       .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                       .with_child(settings_page_header(
                           look, "Appearance",
                           "Themes and visual preferences. " + std::to_string(themes.size()) +
                               " themes available — search to filter."))
                       .with_child(settings_card(look, "Themes", std::move(card))));
}

}  // namespace kelmora::settings_window
