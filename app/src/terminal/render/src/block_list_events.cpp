// The block list's pointer: hit tests of links, listings and trailers, and presses and moves.

#include "kelmora/terminal/render/block_list_element.hpp"

#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/elements/hoverable.hpp"

namespace kelmora::terminal::render {

namespace el = pembraui_core::elements;
using pembraui_core::core::Vector2F;

// Walks the items from the top and adds up their heights. y is relative to the element, so both
// callers here subtract the painted origin first. An item owns the half-open range from its start
// to its end: with offset 0 and heights 40 and 60, y = 40 gives item 1 with start 40. A y above
// the first item or past the last gives nullopt.
std::optional<std::pair<std::size_t, float>> BlockListElement::item_at(float y) const {
  float start = bottom_align_offset();
  for (std::size_t i = 0; i < s_.items.size(); ++i) {
    if (y >= start && y < start + s_.items[i].height) return std::pair{i, start};
    start += s_.items[i].height;
  }
  return std::nullopt;
}

// True for a point at or below the end of the header and text body of a command that has a
// trailer. Before the first paint there is no origin to measure from, so the answer is false.
bool BlockListElement::is_over_trailer(Vector2F point) const {
  if (!paint_record_) return false;
  const auto hit = item_at(point.y - paint_record_->position.y);
  if (!hit) return false;
  const BlockListItem& item = s_.items[hit->first];
  if (item.kind != BlockListItemKind::Command || !s_.trailer_elements.contains(item.id))
    return false;
  // Stays 0 when the output is absent, hidden or empty; the trailer is then taken to start right
  // under the header.
  float body = 0;
  if (const auto out = s_.outputs.find(static_cast<BlockTextKey>(item.id));
      out != s_.outputs.end() && out->second.output_visible == 1 && out->second.lines &&
      !out->second.lines->empty()) {
    const std::size_t wrap_cols = wrap_columns(size_ ? size_->x : 0.0f, s_.cell_width);
    body = s_.line_height * static_cast<float>(wrapped_rows(*out->second.lines, wrap_cols)) +
           kBodyTopPadding;
  }
  // Distance from the item's own top: painted at 100, item start 40 and point.y 200 give 60.
  const float below = point.y - paint_record_->position.y - hit->second;
  return below >= header_height(item.id) + body;
}

// The key of the text position decides which lines are searched: the prompt, the loose output or a
// block's output. A line index past the end leaves `line` null and gives no link.
std::optional<LinkHit> BlockListElement::link_at(Vector2F point) const {
  const auto position = text_position_at(point);
  if (!position) return std::nullopt;
  const model::OutputLine* line = nullptr;
  if (position->key == kPromptKey) {
    if (s_.prompt && position->line < s_.prompt->lines.size())
      line = &s_.prompt->lines[position->line];
  } else if (position->key == kLooseOutputKey) {
    if (position->line < s_.loose_lines.size()) line = &s_.loose_lines[position->line];
  } else {
    // The shown lines may be the tail of the stored ones: the link's line is found there.
    const auto out = s_.outputs.find(position->key);
    const auto shared = s_.shared_lines.find(position->key);
    if (out != s_.outputs.end() && out->second.output_visible != 0 &&
        shared != s_.shared_lines.end() && shared->second) {
      const std::size_t count = shared->second->size();
      const std::size_t shown = out->second.lines ? out->second.lines->size() : 0;
      const std::size_t index = position->line + (count > shown ? count - shown : 0);
      if (index < count) line = &(*shared->second)[index];
    }
  }
  if (!line) return std::nullopt;
  return link_at_column(*line, position->key, position->column);
}

// Turns the point into coordinates of the block's listing, which starts right under the header,
// and lets the stored layout do the hit test. The layout is null if the listing arrived after the
// last layout pass.
ListingTarget BlockListElement::listing_target_at(Vector2F point) const {
  if (!paint_record_) return {};
  const float y = point.y - paint_record_->position.y;
  const auto hit = item_at(y);
  if (!hit) return {};
  const BlockListItem& item = s_.items[hit->first];
  if (item.kind != BlockListItemKind::Command || !s_.dir_listings.contains(item.id)) return {};
  const float header = header_height(item.id);
  const float below = y - hit->second;
  const DirListingLayout* layout = listing_layout(item.id);
  if (below < header || !layout) return {};
  // The listing is painted kCommandTextInset px in from the element's left edge.
  ListingTarget target =
      layout->target_at(point.x - paint_record_->position.x - kCommandTextInset, below - header);
  // The layout is not told which block it belongs to, so the id is added here; mouse_down needs it
  // to find the entries again.
  if (target.kind != ListingTargetKind::None) target.block = item.id;
  return target;
}

void BlockListElement::send(pembraui_core::core::EventContext& cx, BlockListAction action) const {
  if (s_.on_action) s_.on_action(cx, std::move(action));
}

// The request carries the z-index of the last paint, so nothing is asked for before the first one.
void BlockListElement::request_cursor(pembraui_core::core::EventContext& cx) const {
  if (!paint_record_) return;
  cx.request_cursor(static_cast<std::uint8_t>(el::Cursor::PointingHand), paint_record_->z_index);
}

namespace {

// The default cursor, unless an element of this dispatch asked for one already.
void default_cursor(pembraui_core::core::EventContext& cx) {
  if (std::holds_alternative<pembraui_core::core::CursorUnchanged>(cx.cursor_request()))
    cx.reset_cursor();
}

}  // namespace

// Tries links first, then the listing. A true result ends the dispatch before the child elements
// are asked.
bool BlockListElement::mouse_down(const pembraui_core::core::LeftMouseDown& event,
                                  pembraui_core::core::EventContext& cx) {
  using Kind = BlockListAction::Kind;
  const bool open = event.modifiers.cmd || event.modifiers.ctrl;
  // Each press starts with the flag down; only a plain press on a link or a listing entry raises
  // it again.
  if (s_.hover) s_.hover->hint_pressed = false;
  if (!is_over_trailer(event.position)) {
    if (auto link = link_at(event.position)) {
      if (open) {
        send(cx, {Kind::OpenLink, 0, std::move(link->url), false});
      } else {
        send(cx, {Kind::SelectLink, static_cast<std::uint64_t>(link->key), std::move(link->url),
                  false});
        if (s_.hover) s_.hover->hint_pressed = true;
      }
      return true;
    }
  }
  // Any press that did not land on a link drops the selection, whether or not it goes on to hit a
  // listing.
  if (s_.selected_link) send(cx, {Kind::ClearHints, 0, {}, false});
  const ListingTarget target = listing_target_at(event.position);
  switch (target.kind) {
    case ListingTargetKind::None:
      return false;
    case ListingTargetKind::SortToggle:
      // The toggles are sent with block 0: sort and view are set for the list, not for one block.
      send(cx, {Kind::SetDirSort, 0, {}, target.value});
      return true;
    case ListingTargetKind::ViewToggle:
      send(cx, {Kind::SetDirView, 0, {}, target.value});
      return true;
    case ListingTargetKind::Entry: {
      const auto listing = s_.dir_listings.find(target.block);
      // The target comes from the last layout but the name from the current entries, so the index
      // is checked again. The press counts as taken even if the entry is gone.
      if (listing != s_.dir_listings.end() && target.entry_index < listing->second.entries.size()) {
        send(cx, {open ? Kind::OpenDirEntry : Kind::SelectDirEntry, target.block,
                  listing->second.entries[target.entry_index].name, target.value});
        if (s_.hover) s_.hover->hint_pressed = !open;
      }
      return true;
    }
  }
  return false;
}

// Keeps the shared hover state in step with the pointer and asks for a redraw only when that state
// changes. Without hover state it does nothing.
bool BlockListElement::mouse_moved(Vector2F point, pembraui_core::core::EventContext& cx) {
  if (!s_.hover) return false;
  BlockListHover& hover = *s_.hover;
  if (!is_over_trailer(point)) {
    if (auto link = link_at(point)) {
      // The key is compared along with the URL, since the same URL can occur in two blocks. Moves
      // within one link only renew the cursor request.
      if (!(hover.link && hover.link->first == link->key && hover.link->second == link->url)) {
        hover.link = std::pair{link->key, std::move(link->url)};
        cx.notify_current_view();
      }
      request_cursor(cx);
      return true;
    }
  }
  if (hover.link) {
    hover.link.reset();
    // Runs before the listing test, so that a listing target under the pointer makes its own
    // cursor request afterwards.
    default_cursor(cx);
    cx.notify_current_view();
  }
  const ListingTarget target = listing_target_at(point);
  // Sets one of the three listing hovers and clears the two others; notifies on a change.
  const auto hover_only = [&](auto& field, auto value) {
    // Must be worked out before the resets, because `field` is one of the three hovers cleared
    // below.
    const bool same = field && *field == value;
    hover.listing_entry.reset();
    hover.sort_toggle.reset();
    hover.view_toggle.reset();
    field = value;
    request_cursor(cx);
    if (!same) cx.notify_current_view();
    return true;
  };
  switch (target.kind) {
    case ListingTargetKind::None:
      if (hover.listing_entry || hover.sort_toggle || hover.view_toggle) {
        hover.listing_entry.reset();
        hover.sort_toggle.reset();
        hover.view_toggle.reset();
        default_cursor(cx);
        cx.notify_current_view();
      }
      return false;
    case ListingTargetKind::Entry:
      // The block is part of the value: entry 3 of one listing is not entry 3 of the next.
      return hover_only(hover.listing_entry, std::pair{target.block, target.entry_index});
    case ListingTargetKind::SortToggle:
      return hover_only(hover.sort_toggle, target.value);
    case ListingTargetKind::ViewToggle:
      return hover_only(hover.view_toggle, target.value);
  }
  return false;
}

// The tooltip is asked first and can take the event from everything else; then come the element's
// own links and listings, and last the children.
bool BlockListElement::dispatch_event(const pembraui_core::core::Event& event,
                                      pembraui_core::core::EventContext& cx,
                                      pembraui_core::core::AppContext& app) {
  if (s_.link_tooltip && s_.link_tooltip->dispatch_event(event, cx, app)) return true;
  if (const auto* down = std::get_if<pembraui_core::core::LeftMouseDown>(&event)) {
    if (mouse_down(*down, cx)) return true;
  } else if (const auto* moved = std::get_if<pembraui_core::core::MouseMoved>(&event)) {
    if (mouse_moved(moved->position, cx)) return true;
  }
  // Every child hears the event, also after one took it: a button the pointer left must
  // see the move to drop its hover.
  bool handled = false;
  for (auto* map : {&s_.header_elements, &s_.trailer_elements, &s_.agent_elements}) {
    // The call stands left of `||` on purpose: with `handled` first, short-circuiting would skip
    // the children after the first taker.
    for (auto& [id, child] : *map) handled = child->dispatch_event(event, cx, app) || handled;
  }
  return handled;
}

}  // namespace kelmora::terminal::render
