/*
 * Builds the element tree of the current onboarding page from the state, the palette and the hover
 * handles, and stores nothing between renders. Small helpers for colour, text and layout feed the
 * buttons and cards, the pages are put together from those, and the entry point at the end picks
 * one page by step. A click sends a typed action to the view; the page changes only when the state
 * has changed and is rendered again. Sizes passed through `scaled` follow the terminal's font
 * size, the others stay fixed.
 */
#include "onboarding_pages.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kelmora_assets/assets.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::setup {
namespace {

namespace pe = pembraui_core::elements;
namespace scene = pembraui_core::scene;
using pe::CrossAxisAlignment;
using pe::EdgeInsets;
using pe::ElementPtr;
using pe::Flex;
using pe::MainAxisAlignment;
using pe::MouseState;
using pe::MouseStateHandle;
using pembraui_core::core::Vector2F;
using scene::ColorU;
using theme::Rgba;
using Kind = OnboardingAction::Kind;

// As the maximum of a constraint this leaves the axis uncapped, as in {380, kUnbounded} for a
// limited width and a free height.
constexpr float kUnbounded = std::numeric_limits<float>::infinity();
// Alpha runs to 255, so this is about 90 percent and the secondary value below is 60 percent. Both
// are requests: `text_in` may raise them where the text would not read.
constexpr std::uint8_t kPrimaryAlpha = 229;
constexpr std::uint8_t kSecondaryAlpha = 153;

ColorU color(Rgba c) {
  return {c.r, c.g, c.b, c.a};
}
// Replaces the colour's own alpha instead of multiplying it. Nothing is raised for legibility
// here, so it serves outlines and tints; text goes through `text_in`.
ColorU at_alpha(Rgba c, std::uint8_t alpha) {
  return {c.r, c.g, c.b, alpha};
}
// Text in the palette's foreground at `alpha`, raised where it would not read on the page or
// the cards drawn on it.
ColorU text_in(const theme::ThemeColors& p, std::uint8_t alpha) {
  return color(theme::ui_text(p, p.foreground, alpha));
}
// Panels, hover fills and outlines take their shades from the palette's own two ends, for example
// 0.05 for a panel and 0.16 for its outline. They therefore change with the theme and need no
// colours of their own.
ColorU blend(const theme::ThemeColors& p, float t) {
  return color(theme::mix(p.background, p.foreground, t));
}

// Scales a size designed for a 14 point terminal font. With the terminal at 21, a size of 12
// becomes 21 / 14 * 12 = 18. Zero means the size is unset and must be caught first, since it would
// shrink every text to nothing.
float scaled(const OnboardingLook& look, float size) {
  return look.terminal_font_size == 0 ? size : look.terminal_font_size / 14.0f * size;
}

// Takes `size` as it is and does not scale it. A caller whose text should follow the terminal's
// font size passes `scaled(look, size)`; scaling here as well would apply the factor twice.
pembraui_core::text_layout::LineStyle line_style(const OnboardingLook& look, float size) {
  pembraui_core::text_layout::LineStyle style;
  style.font_size = size;
  style.line_height_ratio = pembraui_core::ui_components::line_height_ratio();
  style.family = look.font;
  return style;
}

// Leaves soft wrapping at the element's default; `paragraph` is the variant that turns it on for
// longer texts.
ElementPtr text(const OnboardingLook& look, std::string content, float size, ColorU c) {
  return pe::boxed(pe::Text(std::move(content), line_style(look, size), c));
}

// A text that wraps within the width it is given.
ElementPtr paragraph(const OnboardingLook& look, std::string content, float size, ColorU c) {
  return pe::boxed(pe::Text(std::move(content), line_style(look, size), c).with_soft_wrap(true));
}

// Sets only what was asked for: without a fill the background keeps its default, a radius of 0
// leaves the corners alone, and `border_width` has no effect unless a border colour is given. So
// `decoration(fill, 8, border)` means rounded corners and a border of width 1 on all sides.
pe::Decoration decoration(std::optional<ColorU> fill, float radius = 0,
                          std::optional<ColorU> border = std::nullopt, float border_width = 1) {
  pe::Decoration d;
  if (fill) d.background = scene::Fill::solid(*fill);
  if (radius > 0) d.corner_radius = scene::uniform_corner_radii(radius);
  if (border) {
    d.border_fill = scene::Fill::solid(*border);
    d.border_width = border_width;
    d.border_sides = scene::kAllSides;
  }
  return d;
}

ElementPtr container(ElementPtr child, EdgeInsets padding, pe::Decoration d = {}) {
  return pe::boxed(pe::Container(std::move(child)).with_padding(padding).with_decoration(d));
}

// A box that draws nothing: fills the footer's slots and keeps gaps.
ElementPtr nothing() {
  return pe::boxed(pembraui_core::ui_components::SizedBox({0, 0}, {}));
}

// A filled, rounded box of exactly `width` x `height`.
ElementPtr color_dot(float width, float height, ColorU fill) {
  // Half the height as the radius rounds the ends completely: 10 by 10 gets a radius of 5 and
  // becomes a circle.
  return pe::boxed(
      pembraui_core::ui_components::SizedBox({width, height}, decoration(fill, height / 2)));
}

// The minimum is zero, so a smaller child is not forced to grow; only the maximum binds.
ElementPtr capped(ElementPtr child, Vector2F max) {
  return pe::boxed(pe::ConstrainedBox(std::move(child), {0, 0}, max));
}

// Alignment runs from -1 to 1 on each axis with 0 in the middle; the step footer uses the two ends
// of the same scale for its side slots.
ElementPtr centered(ElementPtr child) {
  return pe::boxed(pe::Align({0, 0}, std::move(child)));
}

Flex column(float spacing, CrossAxisAlignment cross = CrossAxisAlignment::Start) {
  return Flex::column().with_spacing(spacing).with_cross_axis_alignment(cross);
}
Flex row(float spacing, CrossAxisAlignment cross = CrossAxisAlignment::Start) {
  return Flex::row().with_spacing(spacing).with_cross_axis_alignment(cross);
}

// With `on` false the element comes back untouched, which lets the buttons call this without a
// branch of their own. A full-width button needs this for its box and `center_horizontally` for
// its label, so both get the same flag.
ElementPtr stretch_to_width(ElementPtr element, bool on) {
  if (!on) return element;
  return pe::boxed(
      row(0).with_main_axis_size_max(true).with_child(pe::Flexible::loose(1, std::move(element))));
}

// The row claims the whole width and centres its single child in it. That is only wanted in a
// full-width button: in a compact one the row would make the button as wide as its surroundings,
// hence the flag.
ElementPtr center_horizontally(ElementPtr element, bool on) {
  if (!on) return element;
  return pe::boxed(row(0)
                       .with_main_axis_size_max(true)
                       .with_main_axis_alignment(MainAxisAlignment::Center)
                       .with_child(std::move(element)));
}

// The click of every button: its action, cloned, to the flow's view.
ElementPtr clickable(pe::Hoverable hoverable, const OnboardingLook& look, OnboardingAction action) {
  // The handler outlives the call that builds the page, so it owns its copy of the action and
  // names the view by id instead of pointing to it. Dispatching passes that copy without using it
  // up, so the same button can be clicked repeatedly.
  return pe::boxed(std::move(hoverable).on_click(
      [view = look.view, action = std::move(action)](pembraui_core::core::EventContext& cx,
                                                     pembraui_core::core::AppContext&, Vector2F) {
        cx.dispatch_typed_action(view, action);
      }));
}

// The filled button for a page's main way forward. Its fill is the palette's accent, and hovering
// changes only that fill, so the button keeps its size under the pointer.
ElementPtr primary_button(const OnboardingLook& look, MouseStateHandle state, std::string label,
                          OnboardingAction action, bool full_width) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    Rgba fill = look.colors.accent;
    if (s.is_hovered) {
      // Lightens each colour channel by 15 and stops at 255. The sum is computed as an int, so 250
      // gives 265 and is cut to 255; stored without the limit it would wrap to 9 and turn the
      // channel dark. Alpha is left alone.
      for (std::uint8_t* c : {&fill.r, &fill.g, &fill.b}) *c = std::min(255, *c + 15);
    }
    auto label_text =
        center_horizontally(text(look, label, 15, color(look.colors.foreground)), full_width);
    return stretch_to_width(
        container(std::move(label_text), {10, 20, 10, 20}, decoration(color(fill), 8)), full_width);
  });
  return clickable(std::move(hoverable), look, std::move(action));
}

// The quieter alternative to the filled button. Hovering changes the fill, the outline and the
// strength of the label together, while the padding and border width stay equal in both states, so
// nothing around it moves.
ElementPtr secondary_button(const OnboardingLook& look, MouseStateHandle state, std::string label,
                            OnboardingAction action, bool full_width) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    const auto& p = look.colors;
    auto label_text = center_horizontally(
        text(look, label, 15, text_in(p, s.is_hovered ? kPrimaryAlpha : kSecondaryAlpha)),
        full_width);
    // At rest the fill is fully transparent and the page shows through; only the outline marks the
    // button's bounds.
    const ColorU fill = s.is_hovered ? blend(p, 0.10f) : ColorU{0, 0, 0, 0};
    const ColorU border = s.is_hovered ? color(p.accent) : blend(p, 0.16f);
    return stretch_to_width(
        container(std::move(label_text), {10, 20, 10, 20}, decoration(fill, 8, border)),
        full_width);
  });
  return clickable(std::move(hoverable), look, std::move(action));
}

// A button without fill or outline, where only the label grows stronger on hover. The padding
// belongs to the hoverable element, so the area around the words reacts to the pointer as well.
ElementPtr text_button(const OnboardingLook& look, MouseStateHandle state, std::string label,
                       OnboardingAction action) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    return container(
        text(look, label, 15, text_in(look.colors, s.is_hovered ? kPrimaryAlpha : kSecondaryAlpha)),
        {10, 12, 10, 12});
  });
  return clickable(std::move(hoverable), look, std::move(action));
}

// Has no padding, unlike the other buttons, because it continues a sentence: its size of 13
// matches the text placed before it on the welcome page.
ElementPtr link_button(const OnboardingLook& look, MouseStateHandle state, std::string label,
                       OnboardingAction action) {
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    return text(
        look, label, 13,
        s.is_hovered ? color(look.colors.bright[4]) : text_in(look.colors, kSecondaryAlpha));
  });
  return clickable(std::move(hoverable), look, std::move(action));
}

// Mixes two palettes on purpose: the swatches come from the theme the card offers, while the fill,
// outline and label come from the theme selected now. The cards thus fit the page and still show
// how the themes differ.
ElementPtr theme_card(const OnboardingLook& look, const OnboardingTheme& card,
                      MouseStateHandle state, bool selected) {
  const theme::ThemeColors own = theme::theme_colors_for_id(card.id);
  auto hoverable = pe::Hoverable(std::move(state), [&](const MouseState& s) {
    const auto& p = look.colors;
    std::vector<ColorU> colours;
    // Picks these entries of the offered theme's own palette, and the order of the indices is the
    // order of the swatches on the card.
    for (std::size_t index : {3u, 1u, 4u, 2u}) colours.push_back(color(own.normal[index]));
    auto swatches = row(6).with_children(pembraui_core::ui_components::color_swatches(colours));
    // Selection takes precedence over hovering: a selected card keeps its accent tint under the
    // pointer, and only an unselected one moves from 0.05 to 0.10.
    const ColorU fill = selected ? color(theme::mix(p.background, p.accent, 0.18f))
                                 : blend(p, s.is_hovered ? 0.10f : 0.05f);
    const ColorU border = selected || s.is_hovered ? color(p.accent) : at_alpha(p.foreground, 20);
    auto line = row(0, CrossAxisAlignment::Center)
                    .with_main_axis_size_max(true)
                    .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                    .with_child(pe::Flexible::loose(
                        1, text(look, card.label, 15, text_in(p, kPrimaryAlpha))))
                    .with_child(pe::boxed(std::move(swatches)));
    // Minimum and maximum height are both 52, so the cards stay equally tall whatever their labels
    // and swatches measure.
    auto sized =
        pe::boxed(pe::ConstrainedBox(pe::boxed(std::move(line)), {0, 52}, {kUnbounded, 52}));
    // Hovered and selected cards share the accent outline, so the width tells them apart: 2 for
    // the selected card, 1 otherwise.
    return container(std::move(sized), {0, 24, 0, 24},
                     decoration(fill, 8, border, selected ? 2.0f : 1.0f));
  });
  // The id does double duty: it is the theme the action selects, and the theme page uses it as the
  // key of this card's hover handle.
  return clickable(std::move(hoverable), look, {Kind::SelectTheme, card.id});
}

// Without a subtitle no second child is added, so the column's spacing of 8 leaves no empty gap
// under the title. Only the subtitle can wrap; titles are built as plain text and should stay
// short.
ElementPtr step_header(const OnboardingLook& look, std::string title,
                       std::optional<std::string> subtitle) {
  auto header =
      column(8).with_child(text(look, std::move(title), 40, text_in(look.colors, kPrimaryAlpha)));
  if (subtitle) {
    header.add_child(
        paragraph(look, std::move(*subtitle), 18, text_in(look.colors, kSecondaryAlpha)));
  }
  return container(pe::boxed(std::move(header)), {0, 0, 40, 0});
}

// `current` counts from 0 in the order of OnboardingStep, so the features page passes 1. Either
// side may be null. The welcome page has no footer, although its step counts among the dots.
ElementPtr step_footer(const OnboardingLook& look, std::size_t current, ElementPtr left,
                       ElementPtr right) {
  auto dots = pembraui_core::ui_components::step_dots(
      kOnboardingSteps, current, color(look.colors.accent), blend(look.colors, 0.15f));
  auto dot_row = row(8, CrossAxisAlignment::Center)
                     .with_main_axis_alignment(MainAxisAlignment::Center)
                     .with_children(std::move(dots));
  // The side slots have equal flex shares around the dots, so the dots stay in the middle even
  // when the buttons differ in width. That is also why a missing button is replaced by an empty
  // box: dropping the slot would push the dots to one side.
  return pe::boxed(row(0, CrossAxisAlignment::Center)
                       .with_main_axis_size_max(true)
                       .with_child(pe::Flexible::loose(
                           1, pe::boxed(pe::Align({-1, 0}, left ? std::move(left) : nothing()))))
                       .with_child(pe::boxed(std::move(dot_row)))
                       .with_child(pe::Flexible::loose(
                           1, pe::boxed(pe::Align({1, 0}, right ? std::move(right) : nothing())))));
}

// Equal minimum and maximum force the picture to a square of `side`, whatever size the image file
// has.
ElementPtr logo(float side) {
  auto image =
      pe::boxed(pe::Image(pembraui_core::assets::AssetSource::bundled("icons/kelmora-icon.png")));
  return pe::boxed(pe::ConstrainedBox(std::move(image), {side, side}, {side, side}));
}

// The limit equals the one `showcase_card` puts on its preview, so a picture and a drawn preview
// fill the same space. Contain keeps the proportions, so a picture of another shape is shown
// whole.
ElementPtr feature_image(std::string path) {
  auto image = pe::boxed(pe::Image(pembraui_core::assets::AssetSource::bundled(std::move(path)))
                             .size_to_image(true)
                             .with_fit(pembraui_core::image_cache::FitType::Contain));
  return capped(std::move(image), {420, 268});
}

// These colours are literals and stay the same in every theme.
ElementPtr traffic_lights() {
  return pe::boxed(row(6, CrossAxisAlignment::Center)
                       .with_child(color_dot(10, 10, {0xff, 0x5f, 0x56, 255}))
                       .with_child(color_dot(10, 10, {0xff, 0xbd, 0x2e, 255}))
                       .with_child(color_dot(10, 10, {0x27, 0xc9, 0x3f, 255})));
}

// Pins the width by using it as minimum and maximum, and leaves the height to the child.
ElementPtr fixed_width(ElementPtr child, float width) {
  return pe::boxed(pe::ConstrainedBox(std::move(child), {width, 0}, {width, kUnbounded}));
}

// Puts two texts of different style on one line. A text takes a single colour, so a line in two
// colours has to be built from two elements, with `spacing` in place of the blank between them.
ElementPtr text_pair(float spacing, ElementPtr first, ElementPtr second) {
  return pe::boxed(row(spacing).with_child(std::move(first)).with_child(std::move(second)));
}

// The features page's preview when the build has no picture of it: a terminal window with
// a failed build and the fix the product suggests for it.
ElementPtr workspace_demo(const OnboardingLook& look) {
  const auto& p = look.colors;
  // Body text shares this one colour, computed once; accents and status colours come straight from
  // the palette, so the drawing follows the selected theme.
  const auto primary = text_in(p, kPrimaryAlpha);
  auto title = row(0, CrossAxisAlignment::Center)
                   .with_main_axis_size_max(true)
                   .with_child(traffic_lights())
                   .with_child(pe::Flexible::loose(
                       1, centered(text(look, "kelmora — ~/projects/my-app", scaled(look, 11),
                                        text_in(p, kSecondaryAlpha)))));
  auto bar = container(pe::boxed(std::move(title)), {10, 12, 10, 0}, decoration(blend(p, 0.10f)));
  auto badge = container(text(look, "K", scaled(look, 9), color(p.foreground)), {2, 4, 2, 4},
                         decoration(color(p.accent), 6));
  auto header =
      row(6, CrossAxisAlignment::Center)
          .with_child(std::move(badge))
          .with_child(text(look, "Kelmora Fix Suggestion", scaled(look, 11), color(p.accent)));
  // One sentence in three parts, because the package name has its own colour. The row's spacing of
  // 4 stands in for the blanks, so the strings carry none at their ends.
  auto advice = row(4)
                    .with_child(text(look, "Add the missing dependency", scaled(look, 12), primary))
                    .with_child(text(look, "tokio", scaled(look, 12), color(p.accent)))
                    .with_child(text(look, "to Cargo.toml", scaled(look, 12), primary));
  // Spreading the children apart pushes the last label to the far edge. It is plain text and part
  // of the drawing: no click handler is attached to it.
  auto command = row(0, CrossAxisAlignment::Center)
                     .with_main_axis_size_max(true)
                     .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                     .with_child(text_pair(
                         6, text(look, "$", scaled(look, 12), color(p.normal[2])),
                         text(look, "cargo add tokio --features sync", scaled(look, 12), primary)))
                     .with_child(text(look, "Copy", scaled(look, 11), color(p.accent)));
  auto card = column(8)
                  .with_child(pe::boxed(std::move(header)))
                  .with_child(pe::boxed(std::move(advice)))
                  .with_child(container(pe::boxed(std::move(command)), EdgeInsets::uniform(8),
                                        decoration(color(p.background), 4)));
  auto body = column(8)
                  .with_child(text_pair(8, text(look, "~", scaled(look, 14), color(p.accent)),
                                        text(look, "cargo build", scaled(look, 14), primary)))
                  .with_child(text(look, "error[E0433]: unresolved import 'tokio::sync'", 13,
                                   color(p.normal[1])))
                  .with_child(text(look, "  --> src/main.rs:3:5", scaled(look, 13),
                                   text_in(p, kSecondaryAlpha)))
                  .with_child(container(pe::boxed(std::move(card)), EdgeInsets::uniform(12),
                                        decoration(blend(p, 0.10f), 8, blend(p, 0.16f))));
  // The bar and the body have no spacing between them, so their two fills meet and read as one
  // window.
  auto window = column(0)
                    .with_child(std::move(bar))
                    .with_child(container(pe::boxed(std::move(body)), EdgeInsets::uniform(16),
                                          decoration(blend(p, 0.05f))));
  return fixed_width(pe::boxed(std::move(window)), 440);
}

// The theme page's preview when the build has no picture of it: a shell's git status, in
// the palette being chosen.
ElementPtr drawn_theme_preview(const OnboardingLook& look) {
  // `look.colors` already belongs to the selected theme, because the view builds the look from the
  // state at each render. Nothing has to be passed here to say which theme to show.
  const auto& p = look.colors;
  const auto primary = text_in(p, kPrimaryAlpha);
  auto bar = container(traffic_lights(), {10, 12, 10, 0}, decoration(blend(p, 0.10f)));
  // The cursor has no content: an empty box is forced to 8 by 14 and the decoration around it
  // paints that area in the text colour.
  auto cursor = container(pe::ConstrainedBox::exactly({8, 14}, nothing()), {}, decoration(primary));
  auto lines =
      column(8)
          .with_child(text_pair(8, text(look, "~", scaled(look, 14), color(p.accent)),
                                text(look, "git status", scaled(look, 14), primary)))
          .with_child(
              text_pair(6, text(look, "On branch", scaled(look, 13), color(p.normal[3])),
                        text(look, "feat/ai-heal", scaled(look, 13), {0xc8, 0x78, 0xdc, 255})))
          .with_child(text(look, "Changes not staged for commit:", scaled(look, 13),
                           text_in(p, kSecondaryAlpha)))
          .with_child(text_pair(6,
                                text(look, "    modified:", scaled(look, 13), color(p.normal[2])),
                                text(look, "src/main.rs", scaled(look, 13), color(p.normal[2]))))
          .with_child(text_pair(6, text(look, "    deleted:", scaled(look, 13), color(p.normal[1])),
                                text(look, "old.rs", scaled(look, 13), color(p.normal[1]))))
          .with_child(
              text_pair(8, text(look, "~", scaled(look, 14), color(p.accent)), std::move(cursor)));
  auto preview = column(0)
                     .with_child(std::move(bar))
                     .with_child(container(pe::boxed(std::move(lines)), EdgeInsets::uniform(16),
                                           decoration(blend(p, 0.05f))));
  return fixed_width(pe::boxed(std::move(preview)), 440);
}

// The page's picture when the build embeds it, else the preview drawn in its place.
ElementPtr preview(const OnboardingLook& look, std::string path,
                   ElementPtr (*drawn)(const OnboardingLook&)) {
  // The path is read for the check before it is moved into the picture, so these two must keep
  // their order. `drawn` is passed as a function, so the many elements of the drawing are built
  // only when there is no picture.
  if (look.picture_embedded(path)) return feature_image(std::move(path));
  return drawn(look);
}

// The label follows the terminal's font size while the check mark stays at 12; centring on the
// cross axis keeps the two in line when the text grows.
ElementPtr check_row(const OnboardingLook& look, std::string label) {
  return pe::boxed(row(10, CrossAxisAlignment::Center)
                       .with_child(pe::Icon::of(pe::IconKind::Check, color(look.colors.accent), 12))
                       .with_child(text(look, std::move(label), scaled(look, 13),
                                        text_in(look.colors, kPrimaryAlpha))));
}

// Holds bare pointers and copies nothing, so the texts must outlive the tile. The pages pass
// string literals, which last as long as the program.
struct HighlightTile {
  const char* title;
  const char* description;
};

// Its width comes from its texts, which do not ask for wrapping, so the descriptions are kept to a
// few words; the showcase card moves a tile to the next line when the current one is full.
ElementPtr feature_tile(const OnboardingLook& look, const HighlightTile& tile) {
  const auto& p = look.colors;
  auto texts =
      column(2)
          .with_child(text(look, tile.title, scaled(look, 13), text_in(p, kPrimaryAlpha)))
          .with_child(text(look, tile.description, scaled(look, 11), text_in(p, kSecondaryAlpha)));
  auto line = row(10, CrossAxisAlignment::Center)
                  .with_child(color_dot(6, 6, color(p.accent)))
                  .with_child(pe::boxed(std::move(texts)));
  return container(pe::boxed(std::move(line)), {10, 12, 10, 14},
                   decoration(blend(p, 0.05f), 10, blend(p, 0.16f)));
}

ElementPtr window_dots() {
  return pe::boxed(row(6)
                       .with_child(color_dot(10, 10, {0xff, 0x5f, 0x56, 255}))
                       .with_child(color_dot(10, 10, {0xff, 0xbd, 0x2e, 255}))
                       .with_child(color_dot(10, 10, {0x27, 0xc9, 0x3f, 255})));
}

// The right half of the features, theme and sign-in pages: label, headline, a drawn
// window around the preview, and three highlight tiles.
ElementPtr showcase_card(const OnboardingLook& look, std::string label, std::string line,
                         const std::vector<HighlightTile>& tiles, std::string window_title,
                         ElementPtr preview) {
  const auto& p = look.colors;
  auto pill = container(text(look, std::move(label), scaled(look, 11), text_in(p, kSecondaryAlpha)),
                        {5, 10, 5, 10}, decoration(blend(p, 0.05f), 999, blend(p, 0.16f)));
  auto headline = container(
      text(look, std::move(line), scaled(look, 22), text_in(p, kPrimaryAlpha)), {14, 0, 20, 0});
  // The title is centred in the space to the right of the dots, not in the whole bar, because the
  // dots take their width first.
  auto title_bar = row(10, CrossAxisAlignment::Center)
                       .with_main_axis_size_max(true)
                       .with_child(window_dots())
                       .with_child(pe::Flexible::loose(
                           1, centered(text(look, std::move(window_title), scaled(look, 11),
                                            text_in(p, kSecondaryAlpha)))));
  // A faint tint of the foreground that lies over the window's own fill, so the bar stands out
  // slightly in light and dark themes alike.
  auto bar = container(pe::boxed(std::move(title_bar)), {10, 14, 10, 14},
                       decoration(at_alpha(p.foreground, 12)));
  // The limit applies to whatever the page hands in, picture, drawing or sign-in card, so the
  // window cannot grow past 420 by 268 plus the padding.
  auto body = container(centered(capped(std::move(preview), {420, 268})), {6, 8, 8, 8},
                        decoration(blend(p, 0.05f)));
  // The shadow is set on the finished decoration, since `decoration` has no parameter for one. The
  // frame fills the area behind both bar and body, which have tints of their own.
  pe::Decoration frame = decoration(blend(p, 0.10f), 14, blend(p, 0.26f));
  frame.drop_shadow = scene::DropShadow{{0, 10}, {0, 0, 0, 56}, 10, 30};
  auto window = container(
      pe::boxed(column(0).with_child(std::move(bar)).with_child(std::move(body))), {}, frame);
  // Tiles flow onto further lines when they do not fit side by side. Spacing and run spacing are
  // both 10, so the gaps are even in both directions.
  auto wrap = pe::Wrap::row().with_spacing(10).with_run_spacing(10);
  for (const auto& tile : tiles) wrap.add_child(feature_tile(look, tile));
  auto card = column(0)
                  .with_child(std::move(pill))
                  .with_child(std::move(headline))
                  .with_child(std::move(window))
                  .with_child(container(pe::boxed(std::move(wrap)), {20, 0, 0, 0}));
  pe::Decoration gradient;
  // The two points differ only in the second coordinate, so the shade changes vertically and stays
  // constant across the width.
  gradient.background = scene::Fill::gradient(color(p.background), blend(p, 0.05f), {0, 0}, {0, 1});
  return container(centered(capped(pe::boxed(std::move(card)), {520, kUnbounded})),
                   {40, 36, 40, 36}, gradient);
}

// The content takes the height left over by the navigation, which is added last and without a flex
// share. The buttons thus stay at the bottom however short the content is. Texts in the content
// wrap at a width of 380 at most.
ElementPtr page_column(ElementPtr content, ElementPtr navigation) {
  auto padded = container(capped(std::move(content), {380, kUnbounded}), {48, 48, 0, 48});
  return pe::boxed(column(0, CrossAxisAlignment::Stretch)
                       .with_main_axis_size_max(true)
                       .with_child(pe::Flexible::loose(1, centered(centered(std::move(padded)))))
                       .with_child(container(std::move(navigation), {24, 48, 48, 48})));
}

// The shares of 0.4 and 0.6 divide a window 1000 wide into 400 and 600. Both columns are stretched
// to the full height, which the dividing line relies on.
ElementPtr two_columns(const OnboardingLook& look, ElementPtr left, ElementPtr right) {
  // Only one of the four sides is switched on. Attached to the left column, that single border is
  // the line between the halves.
  pe::Decoration rule;
  rule.border_fill = scene::Fill::solid(blend(look.colors, 0.16f));
  rule.border_width = 1;
  rule.border_sides = {false, true, false, false};
  return pe::boxed(
      row(0, CrossAxisAlignment::Stretch)
          .with_main_axis_size_max(true)
          .with_child(pe::Flexible::loose(0.4f, container(std::move(left), {}, rule)))
          .with_child(pe::Flexible::loose(0.6f, container(centered(std::move(right)), {}))));
}

// Stands alone in the middle of the window, without the two columns and the footer of the later
// pages. Its two ways on differ in their action: the large button sends Next, the link sends
// GoToAccount.
ElementPtr welcome_page(const OnboardingLook& look, const OnboardingMouseStates& mouse) {
  const auto& p = look.colors;
  // The row has no spacing, so the blank at the end of the question is what separates it from the
  // link.
  auto sign_in_row =
      row(0, CrossAxisAlignment::Center)
          .with_child(text(look, "Already have an account? ", 13, text_in(p, kSecondaryAlpha)))
          .with_child(link_button(look, mouse("login"), "Log in", {Kind::GoToAccount}));
  auto actions =
      column(16, CrossAxisAlignment::Center)
          .with_child(primary_button(look, mouse("next"), "Get started →", {Kind::Next}, false))
          .with_child(pe::boxed(std::move(sign_in_row)));
  auto page = column(20, CrossAxisAlignment::Center)
                  .with_child(logo(112))
                  .with_child(text(look, "Welcome to Kelmora", 36, text_in(p, kPrimaryAlpha)))
                  .with_child(text(look, "A self-healing terminal with built-in AI assistance.", 18,
                                   text_in(p, kSecondaryAlpha)))
                  .with_child(pe::boxed(std::move(actions)));
  return centered(capped(pe::boxed(std::move(page)), {421, kUnbounded}));
}

}  // namespace

std::string feature_badge_label(std::size_t number) {
  // Two digits at least, so the badges of a short list are of one width: "01".
  std::string label = std::to_string(number);
  // Tests the length before subtracting: 2 - size is unsigned, and for "123" it would wrap to a
  // huge count of zeros. "7" gets one zero and becomes "07", while "12" and "123" pass unchanged.
  if (label.size() < 2) label.insert(0, 2 - label.size(), '0');
  return label;
}

// Appends one row per entry to `rows` and keeps what is already there. `numbered` is the count of
// entries numbered so far, so 0 starts at "01" and 4 at "05". The result is the size of the whole
// vector, not the number added; a list started empty at 0 can hand it to the next call as
// `numbered`.
std::size_t onboarding_feature_rows(std::span<const OnboardingFeature> entries,
                                    std::size_t numbered, const OnboardingLook& look,
                                    std::vector<ElementPtr>& rows) {
  const auto& p = look.colors;
  for (const auto& feature : entries) {
    // The count is raised before use, so the first badge shows `numbered` + 1. The parameter is a
    // copy, and the caller's value does not move.
    auto badge = container(
        text(look, feature_badge_label(++numbered), scaled(look, 12), color(p.foreground)),
        {4, 8, 4, 8}, decoration(color(p.accent), 4));
    auto texts = column(4)
                     .with_child(text(look, std::string(feature.title), scaled(look, 16),
                                      text_in(p, kPrimaryAlpha)))
                     .with_child(paragraph(look, std::string(feature.description), scaled(look, 14),
                                           text_in(p, kSecondaryAlpha)));
    // The texts get a flex share and the badge does not: the badge keeps its size and the
    // description wraps in the width that remains.
    rows.push_back(pe::boxed(row(12)
                                 .with_child(std::move(badge))
                                 .with_child(pe::Flexible::loose(1, pe::boxed(std::move(texts))))));
  }
  return rows.size();
}

namespace {

ElementPtr features_page(const OnboardingLook& look, const OnboardingMouseStates& mouse) {
  // The numbers on the badges come from the position in this array, so reordering or adding an
  // entry renumbers the page without further changes.
  static constexpr OnboardingFeature kFeatures[] = {
      {"Self-healing", "Commands that fail get instant AI-powered fix suggestions."},
      {"Agent tab", "Ask in natural language — Kelmora reads, runs, and explains."},
      {"Smart corrections", "Typos in commands are detected and corrected instantly."},
      {"Git awareness", "Branch, changes, and paths appear in every AI explanation."},
  };
  std::vector<ElementPtr> rows;
  onboarding_feature_rows(kFeatures, 0, look, rows);
  auto list = column(16);
  // Moving hands each element over to the list and leaves empty entries behind; `rows` is not used
  // again after this.
  for (auto& feature_row : rows) list.add_child(std::move(feature_row));
  auto content = column(0)
                     .with_child(step_header(look, "What Kelmora can do", std::nullopt))
                     .with_child(pe::boxed(std::move(list)));
  // The ids "back" and "next" are also used by the theme page, so both pages share the same hover
  // handles.
  auto footer = step_footer(look, 1, text_button(look, mouse("back"), "← Back", {Kind::Back}),
                            primary_button(look, mouse("next"), "Next", {Kind::Next}, false));
  return two_columns(look, page_column(pe::boxed(std::move(content)), std::move(footer)),
                     showcase_card(look, "Integrated workspace",
                                   "Terminal, agent, and project tools in one place.",
                                   {{"Agent tab", "Ask in natural language"},
                                    {"Self-healing", "AI fix suggestions on errors"},
                                    {"Git aware", "Branch and path in every reply"}},
                                   "Kelmora — Claude Code",
                                   preview(look, "feature-workspace.png", workspace_demo)));
}

// Every click on a card changes the state and brings a new render, so the cards, the page's
// colours and the preview are all derived again from `selected_theme`.
ElementPtr theme_page(const OnboardingLook& look, const OnboardingState& state,
                      const OnboardingMouseStates& mouse) {
  auto cards = column(10);
  for (const auto& card : kOnboardingThemes) {
    // Compares the text of the ids. If the saved theme is none of those offered here, no card is
    // marked, and the page still appears in that theme's colours.
    cards.add_child(theme_card(look, card, mouse(card.id), state.selected_theme == card.id));
  }
  auto content =
      column(0)
          .with_child(step_header(look, "Choose a theme",
                                  "Applies to the terminal and workspace after onboarding."))
          .with_child(
              pe::Flexible::loose(1, capped(pe::boxed(std::move(cards)), {kUnbounded, 360})));
  auto footer = step_footer(look, 2, text_button(look, mouse("back"), "← Back", {Kind::Back}),
                            primary_button(look, mouse("next"), "Next", {Kind::Next}, false));
  return two_columns(
      look, page_column(pe::boxed(std::move(content)), std::move(footer)),
      showcase_card(look, "Appearance", "Themes paint the terminal, sidebars, and chrome together.",
                    {{"6 presets", "Dark, light, Dracula, and more"},
                     {"Full sync", "UI and terminal match"},
                     {"Your pick", "Saved for every launch"}},
                    "Kelmora — workspace preview",
                    // The picture shows the dark theme: any other choice is drawn in its own
                    // palette, so that the preview shows what was picked.
                    state.selected_theme == "dark"
                        ? preview(look, "theme-workspace.png", drawn_theme_preview)
                        : drawn_theme_preview(look)));
}

ElementPtr error_text(const OnboardingLook& look, const std::string& message) {
  return paragraph(look, message, 13, color(look.colors.normal[1]));
}

// Replaces the sign-in options while the browser is awaited. The buttons cover what the user can
// do meanwhile: fetch the link again, hand over the result by pasting, or give up and return to
// the options.
ElementPtr browser_sign_in(const OnboardingLook& look, const OnboardingState& state,
                           const OnboardingMouseStates& mouse) {
  const auto& p = look.colors;
  auto page = column(16).with_child(
      text(look, "Sign in on your browser to continue", 18, text_in(p, kPrimaryAlpha)));
  page.add_child(paragraph(look,
                           "Complete sign-in in your browser. Kelmora checks in the background — "
                           "no app redirect required. If needed, paste the callback URL or "
                           "refresh token.",
                           13, text_in(p, kSecondaryAlpha)));
  // Placed between the explanation and the buttons, which remain, so a failed paste can be tried
  // again at once. Without a message no child is added and no gap appears.
  if (state.error) page.add_child(error_text(look, *state.error));
  page.add_child(pe::boxed(
      column(12, CrossAxisAlignment::Stretch)
          .with_child(secondary_button(look, mouse("copy_link"), "Copy sign-in link",
                                       {Kind::CopySignInLink}, true))
          .with_child(secondary_button(look, mouse("paste_callback"), "Paste token or callback URL",
                                       {Kind::PasteAuthCallback}, true))
          .with_child(text_button(look, mouse("cancel_browser"), "← Back to options",
                                  {Kind::CancelBrowserAuth}))));
  return pe::boxed(std::move(page));
}

// Only the upper left part depends on `awaiting_browser`; the footer and the right half are the
// same in both cases.
ElementPtr account_page(const OnboardingLook& look, const OnboardingState& state,
                        const OnboardingMouseStates& mouse) {
  const auto& p = look.colors;
  // Starts out null and is set in both branches below. A further branch has to set it too, since
  // it is moved into the column at the end.
  ElementPtr left;
  if (state.awaiting_browser) {
    left = browser_sign_in(look, state, mouse);
  } else {
    auto options = column(12, CrossAxisAlignment::Stretch);
    // The message stands above the buttons, with a little padding added to the column's spacing of
    // 12, so it reads as a note on the choices rather than as one of them.
    if (state.error) options.add_child(container(error_text(look, *state.error), {0, 0, 4, 0}));
    options.add_child(primary_button(look, mouse("signin"), "Continue with browser",
                                     {Kind::StartBrowserAuth}, true));
    options.add_child(secondary_button(look, mouse("skip"), "Use terminal without account",
                                       {Kind::SkipAccount}, true));
    left = pe::boxed(
        column(0)
            .with_child(step_header(look, "Sign in for cloud AI",
                                    "The terminal always works without an account. Sign in to "
                                    "unlock the cloud agent."))
            .with_child(pe::boxed(std::move(options))));
  }
  // There is no Next on the last page: the way on is one of the options above, so the right slot
  // is passed as null and the footer fills it. The Back button has an id of its own here, so it
  // does not share a hover handle with the earlier pages.
  auto footer =
      step_footer(look, 3, text_button(look, mouse("acct_back"), "← Back", {Kind::Back}), nullptr);

  // The right half needs no picture on this page: this heading, the checks and the note form a
  // small card that is shown in the window instead.
  auto heading =
      row(14, CrossAxisAlignment::Center)
          .with_child(pe::ConstrainedBox::exactly(
              {44, 44}, pe::boxed(pe::Image(pembraui_core::assets::AssetSource::bundled(
                            "icons/kelmora-icon.png")))))
          .with_child(pe::boxed(column(4)
                                    .with_child(text(look, "Cloud agent", scaled(look, 15),
                                                     text_in(p, kPrimaryAlpha)))
                                    .with_child(text(look, "Sign in to enable AI assistance", 12,
                                                     text_in(p, kSecondaryAlpha)))));
  auto checks = column(10)
                    .with_child(check_row(look, "Natural language commands"))
                    .with_child(check_row(look, "Self-healing on errors"))
                    .with_child(check_row(look, "Project-aware context"));
  auto note = row(8, CrossAxisAlignment::Center)
                  .with_child(color_dot(7, 7, color(p.normal[2])))
                  .with_child(text(look, "Optional — skip and finish anytime", 11,
                                   text_in(p, kSecondaryAlpha)));
  // Stretching gives the children the card's width. The thin line between heading and checks asks
  // for an unbounded width and depends on the fixed width set on the card below to limit it.
  auto card_column = column(16, CrossAxisAlignment::Stretch)
                         .with_child(pe::boxed(std::move(heading)))
                         .with_child(pe::boxed(pembraui_core::ui_components::SizedBox(
                             {kUnbounded, 1}, decoration(blend(p, 0.16f)))))
                         .with_child(pe::boxed(std::move(checks)))
                         .with_child(pe::boxed(std::move(note)));
  // A fixed width of 380 fits the showcase window's limit of 420. The padding of 18 on each side
  // leaves 380 - 36 = 344 for the contents.
  auto card = pe::boxed(
      pe::ConstrainedBox(container(pe::boxed(std::move(card_column)), EdgeInsets::uniform(18),
                                   decoration(blend(p, 0.10f), 10, blend(p, 0.16f))),
                         {380, 0}, {380, kUnbounded}));
  return two_columns(look, page_column(std::move(left), std::move(footer)),
                     showcase_card(look, "Optional sign-in",
                                   "Unlock the cloud agent — or skip and use the terminal now.",
                                   {{"Cloud agent", "AI that reads, runs, and explains"},
                                    {"No lock-in", "Full terminal without an account"},
                                    {"When ready", "Sign in later from settings"}},
                                   "Kelmora — sign in", std::move(card)));
}

}  // namespace

// Reads the state and changes nothing in it, so it can be called for any redraw. `mouse` supplies
// the hover handle for an id and has to return the same one at each render for hovering to
// persist.
ElementPtr render_onboarding_page(const OnboardingLook& look, const OnboardingState& state,
                                  const OnboardingMouseStates& mouse) {
  // Null until the switch sets it. Each step has its own case and there is no default, so a new
  // step needs a case here or the container below would receive a null page.
  ElementPtr page;
  switch (state.step) {
    case OnboardingStep::Welcome:
      page = welcome_page(look, mouse);
      break;
    case OnboardingStep::Features:
      page = features_page(look, mouse);
      break;
    case OnboardingStep::Theme:
      page = theme_page(look, state, mouse);
      break;
    case OnboardingStep::Account:
      page = account_page(look, state, mouse);
      break;
  }
  // Paints the selected theme's background behind the whole page; the left column has no fill of
  // its own and relies on it.
  return container(std::move(page), {}, decoration(color(look.colors.background)));
}

}  // namespace kelmora::setup
