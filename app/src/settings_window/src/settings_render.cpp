// The settings window's render root: the navigation column beside the page of the
// selected section in a scrolling, responsive page body, and the two forms as modals.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kelmora_common/utf8.hpp"
#include "pembraui_core/elements/constrained.hpp"
#include "pembraui_core/elements/container.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/positions.hpp"
#include "pembraui_core/elements/stack.hpp"
#include "pembraui_core/elements/wrap.hpp"
#include "pembraui_core/ui_components/builders.hpp"
#include "settings_window/badge.hpp"
#include "settings_window/settings_pages.hpp"

namespace kelmora::settings_window {

// The element builders return themselves by rvalue reference, so `x = std::move(x).with_child(c)`
// would move-assign `x` from itself and lose its children: such results go through a
// temporary, `x = decltype(x)(std::move(x).with_child(c))`.
namespace {

namespace core = pembraui_core::core;
namespace pe = pembraui_core::elements;
namespace scene = pembraui_core::scene;
using pe::CrossAxisAlignment;
using pe::EdgeInsets;
using pe::Flex;
using pe::MainAxisAlignment;
using pembraui_core::core::Vector2F;

// Used as the maximum height of a ConstrainedBox, so that the box limits the width alone and the
// height follows the content.
constexpr float kRenderUnbounded = std::numeric_limits<float>::infinity();

// The page, padded by the width it is given (or the one the view last heard of), on the
// palette background.
class SettingsPageBody final : public pe::SingleChildElement {
 public:
  // A width_override of zero or less means that no width is known yet; layout then falls back on
  // the constraint it is given.
  SettingsPageBody(ElementPtr child, ColorU background, float width_override)
      : SingleChildElement(std::move(child)), background_(background), override_(width_override) {}

  // The minimum size is ignored and the result is the child's size plus the padding, so a short
  // page yields a short body. At a width of 1000 the padding is (1000 - 680) / 2 = 160 on each
  // side, and the child may be at most 680 wide.
  Vector2F layout(Vector2F, Vector2F max, pe::LayoutContext& ctx, core::AppContext& app) override {
    // The width is picked in the same order as in settings_page_padding: override, then a finite
    // maximum, then 760. The two have to stay in step, or the padding would be worked out for one
    // width and taken off another.
    const float width = override_ > 0 ? override_ : std::isfinite(max.x) ? max.x : 760.0f;
    // Kept in a member because paint needs the same padding to place the child where layout
    // measured it.
    padding_ = settings_page_padding(override_, max.x);
    const float h = padding_.horizontal;
    const float v = padding_.vertical;
    // A bounded height gives up the padding at both ends and stops at zero, so a very low window
    // does not hand the child a negative height. An infinite height is passed on as it is.
    const float child_max_y = std::isfinite(max.y) ? std::max(max.y - 2 * v, 0.0f) : max.y;
    const Vector2F child =
        child_->layout({0, 0}, {std::max(width - 2 * h, 0.0f), child_max_y}, ctx, app);
    size_ = Vector2F{child.x + 2 * h, child.y + 2 * v};
    return *size_;
  }

  // Needs a layout first: without a size there is no rectangle to fill, and nothing is drawn. The
  // background is pushed before the child paints, so that it lies behind the page.
  void paint(Vector2F origin, pe::PaintContext& ctx, core::AppContext& app) override {
    if (!size_) return;
    ctx.scene().push_rect(scene::RectF::from_origin_size(origin, *size_)).background =
        scene::Fill::solid(background_);
    child_->paint(Vector2F{origin.x + padding_.horizontal, origin.y + padding_.vertical}, ctx, app);
  }

  // Empty until the first layout has run.
  std::optional<Vector2F> size() const override { return size_; }

 private:
  ColorU background_;
  float override_;
  PageBodyPadding padding_;
  std::optional<Vector2F> size_;
};

// Reports the width the content column is given, so the page body pads by it.
class ContentWidthProbe final : public pe::SingleChildElement {
 public:
  // Takes over the sender; render passes in the view's width_sender_ and wraps the probe around
  // the scrolling area, so the width reported is that of the whole content column, before any page
  // padding.
  ContentWidthProbe(ElementPtr child, kelmora_common::Sender<float> sender)
      : SingleChildElement(std::move(child)), sender_(std::move(sender)) {}
  Vector2F layout(Vector2F min, Vector2F max, pe::LayoutContext& ctx,
                  core::AppContext& app) override {
    // Sent on each layout with a usable width, whether or not it changed. Infinite and zero widths
    // are left out, since no padding can be worked out from them. The result of the send is
    // dropped on purpose: layout goes on even if the width could not be delivered.
    if (std::isfinite(max.x) && max.x > 0) (void)sender_.send(max.x);
    // Constraints and size pass through untouched, so the probe has no effect on how its child is
    // laid out.
    return child_->layout(min, max, ctx, app);
  }

 private:
  kelmora_common::Sender<float> sender_;
};

// Picks the page by section and, where there is something to report, stacks banners above it: the
// save error first, then the page's own notice. Of the pages chosen here, the models page and the
// about page supply such a notice.
ElementPtr render_page_of(const SettingsView& view, const SettingsLook& look) {
  const auto section = view.selected_section();
  ElementPtr page;
  std::optional<std::string> notice;
  // There is no default case and page starts out null, so a new section needs a case here, or a
  // null element would be returned as the page.
  switch (section) {
    case SettingsSection::AgentModels:
      page = render_models_page(view);
      notice = view.models_status();
      break;
    case SettingsSection::AgentMcp:
      page = render_mcp_servers_page(view);
      break;
    case SettingsSection::AgentGeneral:
      page = render_agent_page(view);
      break;
    case SettingsSection::TerminalInput:
      page = render_terminal_page(view);
      break;
    case SettingsSection::Appearance:
      page = render_themes_page(view);
      break;
    case SettingsSection::KeyboardShortcuts:
      page = render_shortcuts_page(view);
      break;
    case SettingsSection::Privacy:
      page = render_privacy_page(view);
      break;
    case SettingsSection::About:
      page = render_about_page(view);
      notice = view.general_status();
      break;
    case SettingsSection::Account:
      page = render_account_page(view);
      break;
    case SettingsSection::CodeIndex:
      page = render_code_index_page(view);
      break;
  }
  // With nothing to report the page is returned bare, without a column around it.
  if (!notice && !view.save_error()) return page;
  auto column = Flex::column().with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  // A settings file that could not be written is shown on whichever page is open.
  const auto spaced = [](ElementPtr banner) {
    return settings_boxed(std::move(banner), {0, 0, 12, 0});
  };
  if (view.save_error())
    column = decltype(column)(
        std::move(column).with_child(spaced(settings_notice(look, *view.save_error(), true))));
  if (notice)
    column = decltype(column)(std::move(column).with_child(spaced(settings_notice(look, *notice))));
  return pe::boxed(std::move(column).with_child(std::move(page)));
}

// Shared by both forms. The row takes the full width because End alignment has an effect only when
// there is room to spare; that pushes Cancel and then Save to the far end.
ElementPtr render_form_buttons(ElementPtr cancel, ElementPtr save) {
  return pe::boxed(Flex::row()
                       .with_spacing(8)
                       .with_main_axis_size_max(true)
                       .with_main_axis_alignment(MainAxisAlignment::End)
                       .with_cross_axis_alignment(CrossAxisAlignment::Start)
                       .with_child(std::move(cancel))
                       .with_child(std::move(save)));
}

// The fields refer to the draft's editors by id, and the two actions carry no data. What the user
// typed therefore stays in the draft's editors and is not copied into the elements built here.
ElementPtr render_custom_model_form(const SettingsView& view, const SettingsLook& look,
                                    const CustomModelDraft& form) {
  return pe::boxed(
      Flex::column()
          .with_spacing(14)
          .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
          .with_child(settings_text(look, "Add custom model", look.scaled(16), look.strong()))
          .with_child(settings_text(
              look,
              "Configure a custom endpoint. Note: The endpoint must support the "
              "OpenAI-compatible Chat Completions API format (e.g. Ollama, LM Studio, or "
              "custom proxies).",
              12, look.muted()))
          .with_child(settings_form_field(look, "Model name", form.name_editor.id()))
          .with_child(settings_form_field(look, "Base URL (OpenAI-compatible endpoint)",
                                          form.base_url_editor.id()))
          .with_child(settings_form_field(look, "Model ID", form.model_id_editor.id()))
          .with_child(settings_form_field(look, "API Key", form.api_key_editor.id()))
          .with_child(render_form_buttons(
              settings_secondary_button(look, view.mouse_state("modal_cancel"), "Cancel",
                                        settings_action::CloseCustomModelModal{}),
              settings_primary_button(look, view.mouse_state("modal_confirm"), "Save model",
                                      settings_action::ConfirmCustomModal{}))));
}

// Lays out one form for both transports. The name field, the transport buttons and the command
// field are common; the fields after them depend on the transport held in the draft, so a change
// of transport shows at the next render.
ElementPtr render_mcp_form(const SettingsView& view, const SettingsLook& look,
                           const McpDraft& draft) {
  const bool sse = draft.texts.transport == McpTransport::Sse;
  // The selected transport gets the primary look and the other the secondary one; both send the
  // same kind of action. The id is needed for the mouse state first and is moved into
  // settings_element_at only once the button is built.
  const auto transport_button = [&](bool selected, std::string id, std::string label,
                                    std::string field) {
    // The field name alone tells which transport was chosen, such as "mcp_transport_sse", so the
    // value is left empty.
    SettingsAction action = settings_action::UpdateMcpDraftField{std::move(field), ""};
    auto button =
        selected ? settings_primary_button(look, view.mouse_state(id), std::move(label), action)
                 : settings_secondary_button(look, view.mouse_state(id), std::move(label), action);
    return settings_element_at(std::move(id), std::move(button));
  };
  // The two buttons name the transports themselves; the row needs no label of its own.
  auto transports =
      Flex::row()
          .with_spacing(8)
          .with_cross_axis_alignment(CrossAxisAlignment::Start)
          .with_child(
              transport_button(!sse, "mcp_t_stdio", "stdio (process)", "mcp_transport_stdio"))
          .with_child(transport_button(sse, "mcp_t_sse", "SSE (HTTP)", "mcp_transport_sse"));
  // One editor, command_editor, serves both transports under different labels: a URL for SSE and
  // an executable for stdio. This matches mcp_server_subtitle, which reads the entry's command in
  // both cases. Whether the draft edits an existing server changes only the title here.
  auto column =
      Flex::column()
          .with_spacing(14)
          .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
          .with_child(settings_text(look, draft.editing ? "Edit MCP Server" : "Add MCP Server",
                                    look.scaled(16), look.strong()))
          .with_child(settings_form_field(look, "Server name", draft.name_editor.id()))
          .with_child(pe::boxed(std::move(transports)))
          .with_child(settings_form_field(look, sse ? "Server URL" : "Command (executable)",
                                          draft.command_editor.id()));
  // SSE asks for a token; any other transport gets the arguments and the environment, both entered
  // one per line.
  if (sse) {
    column = decltype(column)(std::move(column).with_child(
        settings_form_field(look, "Bearer token (optional — leave blank to use OAuth)",
                            draft.bearer_token_editor.id())));
  } else {
    column = decltype(column)(
        std::move(column)
            .with_child(
                settings_form_field(look, "Arguments (one per line)", draft.args_editor.id()))
            .with_child(settings_form_field(look, "Environment variables (KEY=value, one per line)",
                                            draft.env_editor.id())));
  }
  // Each button is placed under the same id that its mouse state uses, so the two strings have to
  // be changed together.
  return pe::boxed(std::move(column).with_child(render_form_buttons(
      settings_element_at("mcp_form_cancel",
                          settings_secondary_button(look, view.mouse_state("mcp_form_cancel"),
                                                    "Cancel", settings_action::HideMcpForm{})),
      settings_element_at("mcp_form_save", settings_primary_button(
                                               look, view.mouse_state("mcp_form_save"),
                                               "Save server", settings_action::SaveMcpServer{})))));
}

// Builds the modal from the inside out: a padded card, a width limit, centring, and a black layer
// at alpha 160 that dims the window behind. The 24 of padding counts towards max_width, so a limit
// of 480 leaves the form at most 432.
ElementPtr render_modal(const SettingsLook& look, ElementPtr form, float max_width) {
  auto card = settings_boxed(std::move(form), EdgeInsets::uniform(24),
                             settings_decoration(look.tint(5), 10, look.tint(26)));
  auto limited =
      pe::boxed(pe::ConstrainedBox(std::move(card), {0, 0}, {max_width, kRenderUnbounded}));
  auto centred = pe::boxed(pe::Align({0, 0}, std::move(limited)));
  return settings_boxed(std::move(centred), {}, settings_decoration(ColorU{0, 0, 0, 160}));
}

}  // namespace

// Only the horizontal padding depends on the width; the vertical one keeps the default of
// PageBodyPadding. Examples: 450 gives 12, 600 gives 24, 720 gives 40 and 1000 gives 160. The
// limits are exclusive, so exactly 500 already gets 24 and exactly 700 gets 40.
PageBodyPadding settings_page_padding(float width_override, float max_width) {
  const float w = width_override > 0         ? width_override
                  : std::isfinite(max_width) ? max_width
                                             : 760.0f;
  PageBodyPadding p;
  // Above 760 the padding grows so that the content stays 680 wide. At 760 the fixed padding of 40
  // leaves 680 as well, so the page does not jump when the window is dragged across this limit.
  if (w > 760) {
    p.horizontal = (w - 680) / 2;
  } else if (w < 500) {
    // The narrowest range is tested before the wider one, because a width below 500 is also below
    // 700.
    p.horizontal = 12;
  } else if (w < 700) {
    p.horizontal = 24;
  } else {
    p.horizontal = 40;
  }
  return p;
}

// Builds the whole tree anew from the view's state: a navigation column of fixed width, the
// content column in the rest of the row, and at most one modal on top. What must outlast a render,
// such as the scroll state, the editors and the mouse states, is held outside the elements.
core::ElementBox SettingsView::render(core::ViewContextBase&) {
  const SettingsLook l = look();
  const auto& p = l.palette;
  // The tint supplies the colour, but its alpha is replaced by that of the palette background, so
  // the navigation column is exactly as translucent as the rest of the window.
  auto nav_fill = l.tint(2);
  nav_fill.a = p.background.a;
  // Equal minimum and maximum widths pin the column at 256; its height comes from the row, which
  // stretches its children.
  auto nav = pe::boxed(pe::ConstrainedBox(
      settings_boxed(render_nav(*this), {},
                     settings_decoration(nav_fill, 0, l.tint(26), {false, false, false, true})),
      {256, 0}, {256, kRenderUnbounded}));

  // content_width_ goes in as the override and, when above zero, wins over the width the scrolling
  // area offers.
  auto body = std::make_unique<SettingsPageBody>(render_page_of(*this, l), color_of(p.background),
                                                 content_width_);
  pe::ScrollbarFills fills{scene::Fill::solid(l.faint()), scene::Fill::solid(l.muted()),
                           scene::Fill::solid(color_of(p.background))};
  // The scroll state belongs to the view, not to this element, so the scroll position survives the
  // rebuilding of the tree.
  auto scroll = pe::boxed(pe::Scrollable::vertical(scroll_state_, std::move(body), {}, fills));
  // Takes the width that the navigation column leaves. In a window 1000 wide the probe sees 1000 -
  // 256 = 744, which gives a padding of 40 and a page of at most 664.
  auto content = pe::Flexible::loose(
      1, std::make_unique<ContentWidthProbe>(
             settings_boxed(std::move(scroll), {}, settings_decoration(color_of(p.background))),
             width_sender_));
  // The window's background behind a page shorter than the window.
  auto row = settings_boxed(pe::boxed(Flex::row()
                                          .with_spacing(0)
                                          .with_main_axis_size_max(true)
                                          .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                                          .with_main_axis_alignment(MainAxisAlignment::Start)
                                          .with_child(std::move(nav))
                                          .with_child(std::move(content))),
                            {}, settings_decoration(color_of(p.background)));
  // The custom model form is tested first, so it hides the MCP form if both should be set; two
  // modals are not stacked.
  ElementPtr overlay;
  if (custom_model_form_) {
    overlay = render_modal(l, render_custom_model_form(*this, l, *custom_model_form_), 480);
  } else if (mcp_form_) {
    overlay = render_modal(l, render_mcp_form(*this, l, *mcp_form_), 520);
  }
  // Without a modal the row is the root itself. Otherwise the overlay is added after the row,
  // which puts it on top.
  if (!overlay) return row;
  return pe::boxed(pe::Stack().with_child(std::move(row)).with_child(std::move(overlay)));
}

// --- navigation column ----------------------------------------------------------------------

std::string_view settings_section_name(SettingsSection section) {
  // The names are parts of element ids, not labels: render_nav appends them to a prefix, as in
  // "nav_agent_AgentMcp". Changing one changes the id under which the entry's mouse state and
  // place are kept.
  switch (section) {
    case SettingsSection::Account:
      return "Account";
    case SettingsSection::AgentGeneral:
      return "AgentGeneral";
    case SettingsSection::AgentMcp:
      return "AgentMcp";
    case SettingsSection::AgentModels:
      return "AgentModels";
    case SettingsSection::Appearance:
      return "Appearance";
    case SettingsSection::TerminalInput:
      return "TerminalInput";
    case SettingsSection::CodeIndex:
      return "CodeIndex";
    case SettingsSection::KeyboardShortcuts:
      return "KeyboardShortcuts";
    case SettingsSection::Privacy:
      return "Privacy";
    case SettingsSection::About:
      return "About";
  }
  // Reached only by a value that is none of the sections above.
  return "Account";
}

// Tells two cases apart that the caller draws differently: no value means there is no search and
// the normal navigation is shown, while an empty list means that a search found nothing. The
// pointers lead into kSettingsNavEntries and are not copies.
std::optional<std::vector<const SettingsNavEntry*>> search_nav_entries(std::string_view query) {
  const std::string q = unicode_lower(kelmora_common::trim_unicode_white_space(query));
  // Tested after trimming, so a query of blanks alone counts as no search. An empty string is
  // found in every label and would otherwise list all entries.
  if (q.empty()) return std::nullopt;
  std::vector<const SettingsNavEntry*> found;
  for (const auto& e : kSettingsNavEntries) {
    // A hit on the group name brings in the whole group: " SYS " becomes "sys" and finds each
    // entry of the System group whatever its label. Entries without a group can be found by label
    // only, so the "Workspace" heading drawn in render_nav is not searchable.
    if (unicode_lower(e.label).find(q) != std::string::npos ||
        (e.group && unicode_lower(*e.group).find(q) != std::string::npos)) {
      found.push_back(&e);
    }
  }
  return found;
}

// Fills one list in either of two ways, with search results or with the grouped navigation, and
// lets whole() put the top block over it. The search box is part of the top block and so stays in
// place in both.
ElementPtr render_nav(const SettingsView& view) {
  const SettingsLook look = view.look();
  // Builds the id from prefix and section name, and uses it for both the mouse state and the
  // place. The different prefixes keep a search result apart from the same section in the normal
  // list: "nav_search_Privacy" has its own mouse state. The Account entry at the top is the
  // exception, with the bare id "nav_account".
  const auto entry = [&](const SettingsNavEntry& e, std::string_view prefix) {
    const std::string id =
        e.section == SettingsSection::Account && prefix == "nav_account"
            ? std::string(prefix)
            : std::string(prefix) + std::string(settings_section_name(e.section));
    return settings_element_at(
        id, settings_nav_entry(look, view.mouse_state(id), std::string(e.label), e.icon, e.section,
                               view.selected_section() == e.section));
  };
  // The top block: the badge and title over the search box.
  auto badge = pe::boxed(pe::ConstrainedBox(
      settings_boxed(pe::boxed(pe::Align({0, 0}, settings_text(look, "K", look.scaled(12),
                                                               ColorU{255, 255, 255, 255}))),
                     {}, settings_decoration(color_of(look.palette.accent), 6)),
      {24, 24}, {24, 24}));
  auto title =
      pe::boxed(Flex::row()
                    .with_spacing(9)
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(std::move(badge))
                    .with_child(settings_text(look, "Settings", look.scaled(15), look.strong())));
  auto search = settings_boxed(std::make_unique<pe::ChildView>(view.search_editor().id()),
                               {6, 8, 6, 8}, settings_decoration(look.tint(10), 7, look.tint(26)));
  auto top = settings_boxed(pe::boxed(Flex::column()
                                          .with_spacing(14)
                                          .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                                          .with_child(std::move(title))
                                          .with_child(std::move(search))),
                            {18, 16, 12, 16}, {});
  // The top block over the entries, which alone are spaced apart.
  auto list = Flex::column().with_spacing(2).with_cross_axis_alignment(CrossAxisAlignment::Stretch);
  const auto add = [&](ElementPtr child) {
    list = decltype(list)(std::move(list).with_child(std::move(child)));
  };
  // Moves the top block and the list out of the local variables, so it can be called only once and
  // only after the last add. Each path through the function ends with it.
  const auto whole = [&] {
    return pe::boxed(Flex::column()
                         .with_spacing(0)
                         .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                         .with_child(std::move(top))
                         .with_child(pe::boxed(std::move(list))));
  };
  // Results keep the order of the table and include Account, which the groups below leave out.
  if (const auto found = search_nav_entries(view.search_query())) {
    // Results stand in one list, without headings or dividers.
    for (const auto* e : *found) add(entry(*e, "nav_search_"));
    if (found->empty()) {
      add(settings_boxed(settings_text(look, "No matches", look.scaled(12.5f), look.faint()),
                         {10, 10, 10, 10}, {}));
    }
    return whole();
  }
  // An empty name equals an empty group, so passing nullopt collects the entries that have no
  // group. Account is skipped because it already stands on its own at the top.
  const auto group = [&](std::optional<std::string_view> name, std::string_view prefix) {
    for (const auto& e : kSettingsNavEntries) {
      if (e.group == name && e.section != SettingsSection::Account) add(entry(e, prefix));
    }
  };
  // Relies on Account being the first entry of the table. With another entry in that place,
  // Account would be missing from the normal list, since group() skips it.
  add(entry(kSettingsNavEntries[0], "nav_account"));
  add(settings_nav_group_header(look, "Agent"));
  // Only the entries are folded away; the heading stays. The other two groups are drawn in full on
  // each render.
  if (view.agent_nav_expanded()) group("Agent", "nav_agent_");
  add(settings_nav_divider(look));
  add(settings_nav_group_header(look, "Workspace"));
  group(std::nullopt, "nav_ws_");
  add(settings_nav_divider(look));
  add(settings_nav_group_header(look, "System"));
  group("System", "nav_sys_");
  return whole();
}

// --- Models & keys --------------------------------------------------------------------------

std::vector<AccountModel> models_page_models(const std::vector<AccountModel>& account,
                                             const std::vector<settings::CustomModel>& custom) {
  // Joins both sources into one list: the active account models in their order, then the custom
  // ones. Custom models count as active and get the provider "custom", the mark by which
  // models_page_providers leaves them out.
  std::vector<AccountModel> out;
  for (const auto& m : account) {
    if (m.is_active) out.push_back(m);
  }
  for (const auto& c : custom) out.push_back({c.model_id, c.name, "custom", true});
  return out;
}

// Lists each provider once, in the order of its first model: models from a, b, a and "custom" give
// a, b. The linear search keeps that order, which a sorted set would lose.
std::vector<std::string> models_page_providers(const std::vector<AccountModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) {
    if (m.provider != "custom" && std::ranges::find(out, m.provider) == out.end()) {
      out.push_back(m.provider);
    }
  }
  return out;
}

// Falls back on the id itself when the selected model is not in the list, for instance because it
// is no longer active, so the picker still shows what is selected.
std::string primary_model_label(const std::vector<AccountModel>& models,
                                const std::string& selected) {
  for (const auto& m : models) {
    if (m.id == selected) return m.name;
  }
  return selected;
}

// Combines two independent facts: whether the view holds an editor for the provider, and whether a
// key is stored. Without an editor an empty element takes the place of the box; without a stored
// key there is no Clear button.
ElementPtr provider_key_control(const SettingsView& view, const std::string& provider) {
  const SettingsLook look = view.look();
  ElementPtr key_box;
  if (auto it = view.provider_key_editors().find(provider);
      it != view.provider_key_editors().end()) {
    key_box = pe::boxed(pe::ConstrainedBox(
        settings_boxed(std::make_unique<pe::ChildView>(it->second.id()), {7, 10, 7, 10},
                       settings_decoration(look.tint(10), 8, look.tint(26))),
        {260, 0}, {320, kRenderUnbounded}));
  } else {
    key_box = settings_empty();
  }
  if (view.app_settings().provider_keys.get(provider)) {
    auto row = Flex::row()
                   .with_spacing(8)
                   .with_cross_axis_alignment(CrossAxisAlignment::Center)
                   .with_child(std::move(key_box))
                   .with_child(settings_secondary_button(
                       look, view.mouse_state("clear_key_" + provider), "Clear",
                       settings_action::ClearProviderKey{provider}));
    // The wider limit makes room for the button: a key box of 320 and the spacing of 8 leave 92 of
    // the 420.
    return pe::boxed(
        pe::ConstrainedBox(pe::boxed(std::move(row)), {0, 0}, {420, kRenderUnbounded}));
  }
  return pe::boxed(pe::ConstrainedBox(std::move(key_box), {0, 0}, {320, kRenderUnbounded}));
}

// The merged model list feeds the dropdown, the label of the picker and the provider rows, so the
// three agree within a render.
ElementPtr render_models_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  const auto& settings = view.app_settings();
  // The account's models come from a callback that may be unset; the page then works with the
  // custom models alone.
  const auto models =
      models_page_models(view.services().account.models ? view.services().account.models()
                                                        : std::vector<AccountModel>{},
                         settings.custom_models);

  std::vector<DropdownOption> options;
  for (const auto& m : models) {
    options.push_back({m.name, settings_action::SelectModel{m.id}, view.mouse_state("pick_" + m.id),
                       m.id == settings.selected_model, true});
  }
  auto picker = settings_dropdown(look, view.mouse_state("primary_sel_btn"),
                                  primary_model_label(models, settings.selected_model), 220,
                                  view.primary_picker_open(),
                                  settings_action::TogglePrimaryPicker{}, std::move(options));

  std::vector<ElementPtr> routing;
  routing.push_back(settings_row(look, "Primary model", "Used for fix suggestions and agent tasks.",
                                 std::move(picker)));
  // Walks the settings' own list, not the merged one, because the remove action names a model by
  // its position there. With two active account models, the first custom model is number 2 in the
  // merged list but number 0 here.
  for (std::size_t i = 0; i < settings.custom_models.size(); ++i) {
    const auto& c = settings.custom_models[i];
    routing.push_back(settings_row(
        look, c.name, "Custom OpenAI-compatible model: " + c.model_id,
        settings_secondary_button(look, view.mouse_state("remove_custom_" + std::to_string(i)),
                                  "Remove", settings_action::RemoveCustomModel{i})));
  }
  routing.push_back(settings_row(
      look, "Add custom model",
      "Configure a local or hosted OpenAI-compatible model endpoint (e.g. Ollama, LM Studio).",
      settings_secondary_button(look, view.mouse_state("add_custom_model_btn"), "Add custom model",
                                settings_action::AddCustomModel{})));

  auto column =
      Flex::column()
          .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
          .with_child(settings_page_header(
              look, "Models & Keys", "Select your model and optionally supply your own API keys."))
          .with_child(settings_section_title(look, "Model routing"))
          .with_child(settings_row_group(look, std::move(routing)));
  const auto providers = models_page_providers(models);
  // With custom models alone there are no providers, and the section is left out along with its
  // title. The fallback section below is shown either way.
  if (!providers.empty()) {
    std::vector<ElementPtr> rows;
    for (const auto& provider : providers) {
      rows.push_back(settings_row(look, provider_display_name(provider), std::nullopt,
                                  provider_key_control(view, provider)));
    }
    column = decltype(column)(std::move(column)
                                  .with_child(settings_section_title(look, "Provider keys"))
                                  .with_child(settings_row_group(look, std::move(rows))));
  }
  std::vector<ElementPtr> fallback;
  fallback.push_back(settings_toggle_row(
      look, view.mouse_state("kelmora_fallback"), "Kelmora provider fallback",
      "If your API key is missing or errors, fall back to Kelmora's keys. When off, such "
      "requests fail instead of ever using our keys.",
      settings.allow_kelmora_fallback, settings_action::ToggleKelmoraFallback{}));
  return pe::boxed(std::move(column)
                       .with_child(settings_section_title(look, "Fallback"))
                       .with_child(settings_row_group(look, std::move(fallback))));
}

// --- MCP servers ----------------------------------------------------------------------------

McpStatusWord mcp_status_word(const SettingsLook& look, bool enabled, std::size_t tools,
                              std::size_t prompts, std::size_t resources, bool has_token,
                              bool has_connect, bool failed) {
  // The first matching test decides, so the order is the rule: disabled hides everything else,
  // tools prove a connection, a token comes before a failure, and a failure before missing setup.
  // What remains is a server still connecting.
  const ColorU green = color_of(look.palette.normal[2]);
  const ColorU yellow = color_of(look.palette.normal[3]);
  // Prompts or resources do not change the word, only the colour of the last two states. A server
  // with no tools, no token and two prompts that is still connecting reads "Connecting…" in green
  // instead of the faint colour.
  const bool offers = prompts > 0 || resources > 0;
  if (!enabled) return {"Disabled", look.faint()};
  if (tools > 0) return {"Connected", green};
  if (has_token) return {"Authorized", green};
  if (failed) return {"Failed to connect", color_of(look.palette.normal[1])};
  if (has_connect) return {"Needs setup", offers ? green : yellow};
  return {"Connecting…", offers ? green : look.faint()};
}

// The presence of the connect mouse state stands for "needs setup", so the status follows the same
// decision as the Connect button made in mcp_row_input.
McpStatusWord mcp_row_status(const SettingsLook& look, const McpRowInput& row) {
  const auto& f = row.facts;
  return mcp_status_word(look, row.enabled, f.tools.size(), f.prompts.size(), f.resources.size(),
                         row.has_token, row.connect.has_value(), row.failed);
}

// Draws a finished McpRowInput without asking the view for anything: badge, texts and chips at the
// left, controls at the right. The row is taken by value and the facts are read through a
// reference into it, so it must not be moved from before the end.
ElementPtr mcp_server_row(const SettingsLook& look, McpRowInput row) {
  const auto& f = row.facts;
  const auto status = mcp_row_status(look, row);
  std::string initial = " ";
  // Takes the first whole UTF-8 character, not the first byte. Bytes of the form 10xxxxxx continue
  // a character: "é" is C3 A9, and since A9 & C0 is 80 the length grows to 2. An empty name leaves
  // a blank in the badge.
  if (!row.name.empty()) {
    std::size_t len = 1;
    while (len < row.name.size() && (static_cast<unsigned char>(row.name[len]) & 0xC0) == 0x80)
      ++len;
    initial = unicode_upper(row.name.substr(0, len));
  }
  auto badge =
      settings_boxed(pe::boxed(pe::ConstrainedBox(
                         pe::boxed(pe::Align(
                             {0, 0}, settings_text(look, initial, look.scaled(13), look.strong()))),
                         {32, 32}, {32, 32})),
                     {}, settings_decoration(look.tint(15), 16, look.tint(16)));

  auto info =
      Flex::column()
          .with_spacing(0)
          .with_cross_axis_alignment(CrossAxisAlignment::Start)
          .with_child(settings_text(look, row.name, look.scaled(14), look.strong()))
          .with_child(settings_boxed(
              settings_text(look, row.subtitle, look.scaled(12), look.muted()), {2, 0, 0, 0}))
          .with_child(settings_boxed(
              settings_text(look, status.word, look.scaled(11), status.color), {3, 0, 0, 0}));
  // Skipped as a whole when the server offers nothing, so that no gap is left under the status.
  // Tools go in by their plain names, while prompts and resources get a prefix that tells them
  // apart from a tool of the same name.
  if (!f.tools.empty() || !f.prompts.empty() || !f.resources.empty()) {
    auto chips = pe::Wrap::row()
                     .with_spacing(4)
                     .with_run_spacing(4)
                     .with_main_axis_size_max(true)
                     .with_cross_axis_alignment(CrossAxisAlignment::Start);
    const auto chip = [&](std::string text) {
      return settings_boxed(settings_text(look, std::move(text), look.scaled(10), look.muted()),
                            {2, 5, 2, 5}, settings_decoration(look.tint(15), 3));
    };
    for (const auto& t : f.tools) chips = decltype(chips)(std::move(chips).with_child(chip(t)));
    for (const auto& p : f.prompts)
      chips = decltype(chips)(std::move(chips).with_child(chip("prompt: " + p)));
    for (const auto& r : f.resources)
      chips = decltype(chips)(std::move(chips).with_child(chip("resource: " + r)));
    info = decltype(info)(
        std::move(info).with_child(settings_boxed(pe::boxed(std::move(chips)), {6, 0, 0, 0})));
  }
  // The flexible part gives the texts the width left beside the badge, so that long names and
  // chips do not push the controls out of the row.
  auto identity = Flex::row()
                      .with_spacing(12)
                      .with_cross_axis_alignment(CrossAxisAlignment::Center)
                      .with_child(std::move(badge))
                      .with_child(pe::Flexible::loose(1, pe::boxed(std::move(info))));

  // The controls' places are kept under the element ids of their mouse states.
  const auto at = [&](std::string_view kind, ElementPtr control) {
    return settings_element_at(mcp_row_element_id(kind, row.index), std::move(control));
  };
  auto buttons = Flex::row()
                     .with_spacing(8)
                     .with_cross_axis_alignment(CrossAxisAlignment::Center)
                     .with_child(at("edit", settings_secondary_button(
                                                look, row.edit, "Edit",
                                                settings_action::ShowMcpForm{row.index})));
  // Disconnect and Connect exclude each other. A row with a token can offer only Disconnect, and
  // only if mcp_row_input supplied its mouse state, which it does for SSE servers. A row without
  // one needs both the state and the action for Connect.
  if (row.has_token) {
    if (row.disconnect) {
      buttons = decltype(buttons)(std::move(buttons).with_child(
          at("disconnect",
             settings_secondary_button(look, *row.disconnect, "Disconnect",
                                       settings_action::DisconnectMcpOAuth{row.index}))));
    }
  } else if (row.connect && row.connect_action) {
    buttons = decltype(buttons)(std::move(buttons).with_child(at(
        "connect", settings_secondary_button(look, *row.connect, "Connect", *row.connect_action))));
  }
  // While hovered, the cross takes the same palette colour as the "Failed to connect" status.
  auto remove = pe::Hoverable(row.remove, [&](const pe::MouseState& s) {
    const ColorU color = s.is_hovered ? color_of(look.palette.normal[1]) : look.faint();
    return settings_boxed(pe::Icon::of(pe::IconKind::XClose, color, 11), {4, 8, 4, 4});
  });
  // The switch looks the same hovered or not; it shows the enabled flag of the entry, which
  // changes only through the action.
  auto toggle = pe::Hoverable(
      row.toggle, [&](const pe::MouseState&) { return settings_switch(look, row.enabled); });
  buttons = decltype(buttons)(
      std::move(buttons)
          .with_child(at("remove", settings_clickable(std::move(remove), look,
                                                      settings_action::RemoveMcpServer{row.index})))
          .with_child(
              at("toggle", settings_clickable(std::move(toggle), look,
                                              settings_action::ToggleMcpEnabled{row.index}))));
  auto whole = Flex::row()
                   .with_spacing(0)
                   .with_main_axis_size_max(true)
                   .with_cross_axis_alignment(CrossAxisAlignment::Center)
                   .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                   .with_child(pe::Flexible::loose(1, pe::boxed(std::move(identity))))
                   .with_child(pe::boxed(std::move(buttons)));
  return settings_boxed(pe::boxed(std::move(whole)), {12, 4, 12, 4});
}

// For example, "edit" and 3 give "mcp_edit_3". mcp_row_input looks up mouse states by this id and
// mcp_server_row places the controls under it, so both have to go through this function. The id
// names a position in the list, not a particular server.
std::string mcp_row_element_id(std::string_view kind, std::size_t index) {
  return "mcp_" + std::string(kind) + "_" + std::to_string(index);
}

// Gathers all that a row needs from the view and the services. The index is the position in the
// full, unfiltered server list and has to be below its size; the row's actions carry it on.
McpRowInput mcp_row_input(const SettingsView& view, std::size_t index) {
  const auto& entry = view.mcp_servers()[index];
  const auto& mcp = view.services().mcp;
  McpRowInput row;
  row.name = entry.name;
  row.index = index;
  row.enabled = entry.enabled;
  row.edit = view.mouse_state(mcp_row_element_id("edit", index));
  row.toggle = view.mouse_state(mcp_row_element_id("toggle", index));
  row.remove = view.mouse_state(mcp_row_element_id("remove", index));
  // The services' callbacks may be unset: the server then counts as having no token, and its facts
  // stay empty.
  row.has_token = mcp.has_token && mcp.has_token(entry.name);
  row.failed = view.mcp_connect_failed(entry.name);
  if (mcp.facts) row.facts = mcp.facts(entry.name);
  const bool sse = entry.transport == McpTransport::Sse;
  // The Connect button has two meanings. An SSE server without a token starts OAuth; any other
  // server that still needs setup opens the same form as Edit. The token has to be known by now,
  // since it decides between the two.
  if (sse && !row.has_token) {
    row.connect = view.mouse_state(mcp_row_element_id("connect", index));
    row.connect_action = SettingsAction(settings_action::TriggerMcpOAuth{index});
  } else if (mcp_server_needs_setup(entry)) {
    row.connect = view.mouse_state(mcp_row_element_id("connect", index));
    row.connect_action = SettingsAction(settings_action::ShowMcpForm{index});
  }
  if (sse && row.has_token)
    row.disconnect = view.mouse_state(mcp_row_element_id("disconnect", index));
  // Comes after the facts are filled in, because the subtitle ends with their counts.
  row.subtitle = mcp_server_subtitle(entry, row.facts);
  return row;
}

// Gives, for example, "npx server --debug · 3 tools, 2 prompts" for a process, or "SSE · " and the
// URL for an SSE server, whose arguments are not shown. The arguments are joined by blanks without
// quoting, so the text is for display and not for running.
std::string mcp_server_subtitle(const McpServerEntry& entry, const McpServerFacts& facts) {
  std::string text;
  if (entry.transport == McpTransport::Sse) {
    text = "SSE · " + entry.command;
  } else {
    text = entry.command;
    for (const auto& arg : entry.args) text += " " + arg;
  }
  std::string counts;
  // Inside std::pair the literals decay to const char*, which gives the three pairs one type
  // despite their different lengths; the braced list needs that.
  for (const auto& [n, word] :
       {std::pair{facts.tools.size(), " tools"}, std::pair{facts.prompts.size(), " prompts"},
        std::pair{facts.resources.size(), " resources"}}) {
    // Kinds with a count of zero are left out, and the comma is set only between two that remain.
    // With all three at zero the separating dot is left out too.
    if (n == 0) continue;
    if (!counts.empty()) counts += ", ";
    counts += std::to_string(n) + word;
  }
  if (!counts.empty()) text += " · " + counts;
  return text;
}

// Stacks the header, the search box, the servers that match the query and, at the end, the status
// notice. The search narrows only the rows; the header buttons and the notice do not depend on it.
ElementPtr render_mcp_servers_page(const SettingsView& view) {
  const SettingsLook look = view.look();
  // The header at the left, the buttons at the right end, both from the top.
  auto buttons =
      Flex::row()
          .with_spacing(8)
          .with_cross_axis_alignment(CrossAxisAlignment::Center)
          .with_child(settings_element_at(
              "mcp_import", settings_secondary_button(look, view.mouse_state("mcp_import"),
                                                      "Import from Claude Desktop",
                                                      settings_action::ImportClaudeDesktop{})))
          .with_child(settings_element_at(
              "mcp_add_custom", settings_primary_button(look, view.mouse_state("mcp_add_custom"),
                                                        "+ Add", settings_action::ShowMcpForm{})));
  auto header = Flex::row()
                    .with_spacing(16)
                    .with_main_axis_size_max(true)
                    .with_main_axis_alignment(MainAxisAlignment::SpaceBetween)
                    .with_cross_axis_alignment(CrossAxisAlignment::Start)
                    .with_child(pe::Flexible::loose(
                        1, settings_page_header(look, "MCP Servers",
                                                "Connect Model Context Protocol servers to give "
                                                "the agent new tools and data sources.")))
                    .with_child(pe::boxed(std::move(buttons)));
  // The tight flexible makes the editor fill all the width beside the icon.
  auto search = settings_boxed(
      pe::boxed(Flex::row()
                    .with_spacing(8)
                    .with_cross_axis_alignment(CrossAxisAlignment::Center)
                    .with_child(pe::Icon::of(pe::IconKind::Search, look.faint(), 14))
                    .with_child(pe::Flexible::tight(
                        1, std::make_unique<pe::ChildView>(view.mcp_search_editor().id())))),
      {8, 12, 8, 12}, settings_decoration(look.tint(5), 8, look.tint(16)));
  auto column = Flex::column()
                    .with_spacing(16)
                    .with_cross_axis_alignment(CrossAxisAlignment::Stretch)
                    .with_child(pe::boxed(std::move(header)))
                    .with_child(std::move(search));
  std::vector<ElementPtr> rows;
  // The filter hands back each entry with its index in the full list, and that index has to be
  // passed on. If only the third of three servers matches, its row is the first one shown but must
  // still act on index 2; counting the shown rows would edit or remove another server. The query
  // is lowercased here, before the filter gets it.
  for (const auto& [index, entry] :
       filter_mcp_servers(view.mcp_servers(), unicode_lower(view.mcp_search_query()))) {
    (void)entry;
    rows.push_back(mcp_server_row(look, mcp_row_input(view, index)));
  }
  // With no server shown, neither the title nor an empty card is drawn.
  if (!rows.empty()) {
    column = decltype(column)(std::move(column)
                                  .with_child(settings_section_title(look, "My servers"))
                                  .with_child(settings_row_group(look, std::move(rows))));
  }
  if (view.mcp_status()) {
    column =
        decltype(column)(std::move(column).with_child(settings_notice(look, *view.mcp_status())));
  }
  return pe::boxed(std::move(column));
}

}  // namespace kelmora::settings_window
