/*
 * Turns one window's views into a scene and routes input events back through the same element
 * trees. render_views stores or drops trees; present then runs layout, after-layout and paint from
 * the root view, with nested views reached through the child-view methods; dispatch_event works
 * against the scene that the last present kept. Bounds recorded while painting go into
 * PositionCache, where later layouts and events read them. While a view is visited its tree is
 * taken out of trees_ and put back afterwards, so its element can reach other views through the
 * same map.
 */
#include "pembraui_core/core/presenter.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kelmora_common/log.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/fallback_fonts.hpp"
#include "pembraui_core/elements/element.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core::core {

namespace {

constexpr const char* kPresenterTarget = "pembraui_core::presenter";
constexpr const char* kMismatchedStack = "mismatched stack start/end";
// The debug outline of the highlighted view.
constexpr scene::ColorU kOutlineColor{0, 255, 255, 128};
// Pushed by paint_child_view before the view paints itself, whereas kOutlineColor goes into an
// overlay layer once painting is done.
constexpr scene::ColorU kViewOutlineColor{0, 255, 255, 255};

// Meaningful only for overlapping rectangles: disjoint input gives a min beyond its max, so
// visible_bounds tests the overlap first.
scene::RectF clip_intersection(const scene::RectF& a, const scene::RectF& b) {
  return {{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y)},
          {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y)}};
}

void push_outline(scene::Scene& scene, const scene::RectF& bounds, scene::ColorU color) {
  scene::Rect& rect = scene.push_hit_tested_rect(bounds);
  rect.border.fill = scene::Fill::solid(color);
  rect.border.width = 2.0f;
  rect.border.sides = scene::kAllSides;
}

}  // namespace

// The once_flag is static, so the warning appears once per process even though present can call
// this on every frame.
void require_fallback_font_source_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    kelmora_common::log_warn("pembraui_core::core::app",
                             "No fallback_font_source_provider registered; cannot load fallback "
                             "fonts");
  });
}

// Counting starts at 1, so 0 is not handed out as an id. The atomic increment keeps ids distinct
// across threads.
std::uint64_t next_timer_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// --- positions -------------------------------------------------------------------------------

void PositionCache::begin_frame() {
  frame_records_.clear();
  // Transient places last for one frame: they are readable after their scope closes and are
  // dropped here, before the next layout can see them. Other places stay until they are recorded
  // again.
  for (const auto& id : transient_ids_) merged_.erase(id);
  transient_ids_.clear();
}

// Publishes the innermost scope straight into merged_, not into the scope around it. With nested
// scopes the outer one closes last, so its bounds win for an id recorded in both. A close without
// a matching open is fatal.
void PositionCache::close_scope() {
  if (scopes_.empty()) kelmora_common::fatal(kMismatchedStack);
  Map top = std::move(scopes_.back());
  scopes_.pop_back();
  for (auto& [id, bounds] : top) merged_.insert_or_assign(id, bounds);
}

void PositionCache::record_scoped(const std::string& id, scene::RectF bounds, bool transient) {
  if (scopes_.empty()) return;
  // The place known so far stays until the scope closes.
  scopes_.back().insert_or_assign(id, bounds);
  // The latest recording decides the lifetime: an id first recorded as transient and then as
  // lasting survives the next begin_frame.
  if (transient) {
    transient_ids_.insert(id);
  } else {
    transient_ids_.erase(id);
  }
}

// Unlike record_scoped, the bounds can be read at once. They also go into the open scope, so that
// closing it does not bring back an older value recorded there under the same id.
void PositionCache::record_immediately(const std::string& id, scene::RectF bounds) {
  if (scopes_.empty()) return;
  scopes_.back().insert_or_assign(id, bounds);
  merged_.insert_or_assign(id, bounds);
  transient_ids_.erase(id);
}

std::optional<scene::RectF> PositionCache::get(const std::string& id) const {
  auto it = merged_.find(id);
  if (it == merged_.end()) return std::nullopt;
  return it->second;
}

// --- event context ---------------------------------------------------------------------------

bool EventContext::dispatch_to_view(EntityId view, const Event& event, AppContext& app) {
  // With the node extracted, the element can dispatch to child views through the same map.
  // Dispatching again to a view already on the way finds no tree and counts as unhandled.
  auto node = trees_.extract(view);
  if (node.empty()) return false;
  // The stack names the view being visited; request_cursor reads its top to record who asked for
  // the cursor.
  stack_.push_back(view);
  bool handled = node.mapped()->dispatch_event(event, *this, app);
  stack_.pop_back();
  trees_.insert_or_assign(view, std::move(node.mapped()));
  return handled;
}

void EventContext::dispatch_named_action(EntityId view, std::string name, AnyBox argument) {
  // Actions are only queued here; the caller of Presenter::dispatch_event gets them in the
  // outcome. The argument sits behind a shared pointer, so copies of the request share one box.
  outcome_.actions.push_back(
      {view, NamedActionRequest{std::move(name), std::make_shared<AnyBox>(std::move(argument))}});
}

EntityId EventContext::top_view(const char* message) const {
  if (stack_.empty()) kelmora_common::fatal(message);
  return stack_.back();
}

namespace {
// Overlay above ordinary; within a list the higher index.
bool z_above(ZIndex a, ZIndex b) {
  // Relies on the overlay enumerator being greater than the ordinary one. Overlay index 0 is thus
  // above ordinary index 5.
  if (a.list != b.list) return a.list > b.list;
  return a.index > b.index;
}
}  // namespace

void EventContext::request_cursor(std::uint8_t style, ZIndex z) {
  // Keeps a cursor requested from a higher layer; on an equal z the later request wins. After a
  // request from ordinary layer 5, one from layer 3 is ignored, while one from layer 5 or from
  // overlay 0 replaces it.
  if (auto* set = std::get_if<CursorSet>(&outcome_.cursor); set && z_above(set->z_index, z)) {
    return;
  }
  outcome_.cursor =
      CursorSet{style, top_view("view stack cannot be empty when dispatching event"), z};
}

bool EventContext::covered_at(ZIndex z, Vector2F point) const {
  return scene_ && scene_->covered_at(z, point);
}

// Gives nothing without a scene or when the clip hides the area entirely. A layer without a clip,
// or an index past the list, leaves the bounds whole. For a clip from (0,0) to (100,50), origin
// (80,40) and size (40,40), the result runs from (80,40) to (100,50).
std::optional<scene::RectF> EventContext::visible_bounds(ZIndex z, Vector2F origin,
                                                         Vector2F size) const {
  if (!scene_) return std::nullopt;
  const scene::RectF bounds = scene::RectF::from_origin_size(origin, size);
  const auto& list =
      z.list == scene::LayerList::Ordinary ? scene_->ordinary_layers() : scene_->overlay_layers();
  if (z.index >= list.size() || !list[z.index].clip_bounds) return bounds;
  const scene::RectF& clip = *list[z.index].clip_bounds;
  if (!scene::overlaps(clip, bounds)) return std::nullopt;
  return clip_intersection(clip, bounds);
}

std::optional<Event> EventContext::event_if_uncovered(const Event& event, ZIndex z) const {
  const std::size_t kind = event.index();
  // The index range depends on the order of alternatives in Event: whatever is declared from
  // ScrollWheel through BackMouseDown is included. Middle and right button releases are named
  // separately. Reordering or inserting alternatives can change which events are filtered.
  const bool button_or_wheel =
      (kind >= Event(ScrollWheel{}).index() && kind <= Event(BackMouseDown{}).index()) ||
      std::holds_alternative<MiddleMouseUp>(event) || std::holds_alternative<RightMouseUp>(event);
  if (!button_or_wheel || !scene_) return event;
  auto position = event_position(event);
  // Events without a position cannot be covered and pass through unchanged.
  if (position && covered_at(z, *position)) return std::nullopt;
  return event;
}

std::optional<scene::RectF> EventContext::saved_position(const std::string& id) const {
  if (!positions_) return std::nullopt;
  return positions_->get(id);
}

std::span<const FrameRecord> EventContext::frame_records() const {
  if (!positions_) return {};
  return positions_->frame_records();
}

// --- presenter -------------------------------------------------------------------------------

Presenter::Presenter(WindowId window) : window_(window) {}
Presenter::~Presenter() = default;

void Presenter::render_views(WindowInvalidation invalidation, AppContext& app) {
  for (EntityId view : invalidation.updated) {
    // Removal wins over an update, so a view in both sets is not rendered just to be erased below.
    if (invalidation.removed.contains(view)) continue;
    // A view that cannot render keeps showing its previous tree.
    const char* missing = !app.has_window(window_)       ? "window not found"
                          : !app.has_view(window_, view) ? "view not found"
                                                         : nullptr;
    if (missing) {
      kelmora_common::log_warn(kPresenterTarget, "View was not rendered, error: {}", missing);
      continue;
    }
    auto tree = app.render_view(window_, view);
    // A null tree is a valid result and removes the old one, unlike the failed lookup above, which
    // leaves it in place.
    if (tree) {
      trees_.insert_or_assign(view, std::move(tree));
    } else {
      trees_.erase(view);
    }
  }
  for (EntityId view : invalidation.removed) {
    trees_.erase(view);
    parents_.erase(view);
  }
}

// Created on first use and null when there is no font store. The lookup happens once, so the font
// cache and its store must be in place before the first call; later calls return what that call
// found.
text_layout::TextLayout* Presenter::text_layout(AppContext& app) {
  if (!text_layout_ && !text_layout_checked_) {
    text_layout_checked_ = true;
    if (app.has_singleton<fonts::FontCache>()) {
      const auto& fonts = app.singleton<fonts::FontCache>();
      if (fonts.store) {
        text_layout_ = std::make_unique<text_layout::TextLayout>(*fonts.store);
        text_layout_->set_fallback_requests(fonts.fallback);
      }
    }
  }
  return text_layout_.get();
}

namespace {
// Gives null for a box that holds another kind of element; callers then skip the layout or paint
// step but still put the tree back.
elements::Element* layout_element(ElementBox& box) {
  return dynamic_cast<elements::Element*>(box.get());
}
}  // namespace

Vector2F Presenter::layout_child_view(elements::LayoutContext& cx, EntityId view, Vector2F min,
                                      Vector2F max, AppContext& app) {
  auto node = trees_.extract(view);
  if (node.empty()) return {0, 0};
  // The view on top of the stack is the one whose layout is asking for this child. These links are
  // what responder_chain follows; the root is laid out with an empty stack and records no parent
  // here.
  if (!cx.view_stack().empty()) parents_[view] = cx.view_stack().back();
  Vector2F size{0, 0};
  if (auto* element = layout_element(node.mapped())) {
    cx.view_stack().push_back(view);
    size = element->layout(min, max, cx, app);
    cx.view_stack().pop_back();
  }
  trees_.insert(std::move(node));
  return size;
}

void Presenter::after_layout_child_view(elements::AfterLayoutContext& cx, EntityId view,
                                        AppContext& app) {
  auto node = trees_.extract(view);
  if (node.empty()) return;
  if (auto* element = layout_element(node.mapped())) element->after_layout(cx, app);
  trees_.insert(std::move(node));
}

void Presenter::paint_child_view(elements::PaintContext& cx, EntityId view, Vector2F origin,
                                 AppContext& app) {
  auto node = trees_.extract(view);
  if (node.empty()) return;
  if (auto* element = layout_element(node.mapped())) {
    // The size comes from the layout pass, so a view that was not laid out has no outline here.
    auto size = element->size();
    if (highlighted_view_ == view && size) {
      push_outline(cx.scene(), scene::RectF::from_origin_size(origin, *size), kViewOutlineColor);
    }
    // Lets present notice when the view that owns the cursor was not painted in this frame.
    cx.painted_views.insert(view);
    element->paint(origin, cx, app);
  }
  trees_.insert(std::move(node));
}

std::shared_ptr<Scene> Presenter::present(Vector2F size, float scale_factor,
                                          std::optional<std::uint32_t> max_texture_dimension,
                                          AppContext& app) {
  // Must come before layout, which reads the merged positions: it sees those left by earlier
  // frames without the transient ones, and painting then records the new ones.
  positions_.begin_frame();
  const float zoom = app.ui_zoom();
  // Layout works in zoomed units: a size of 1600 by 1200 at zoom 2 is laid out as 800 by 600, and
  // the scene scale is multiplied by 2 to make up for it. The zoom must not be zero.
  const Vector2F logical{size.x / zoom, size.y / zoom};
  const auto root = app.root_view_id(window_);
  text_layout::TextLayout* shaping = text_layout(app);
  if (root) {
    elements::LayoutContext layout_cx(logical, shaping, &positions_.merged(), this);
    layout_child_view(layout_cx, *root, {0, 0}, logical, app);
    elements::AfterLayoutContext after_cx(this);
    after_layout_child_view(after_cx, *root, app);
  }
  auto scene = std::make_shared<Scene>(scale_factor * zoom, app.scene_rendering_options());
  elements::PaintContext paint_cx(*scene, logical, &positions_, this);
  paint_cx.max_texture_dimension = max_texture_dimension;
  paint_cx.highlighted_view = highlighted_view_;
  if (root) {
    // Positions recorded under this scope are published when it closes, so while painting runs,
    // scoped lookups still give the earlier values.
    positions_.open_scope();
    paint_child_view(paint_cx, *root, {0, 0}, app);
    positions_.close_scope();
    const auto& owner = app.cursor_request();
    // Only a cursor owned by this window is reset; a view of another window is naturally absent
    // from painted_views.
    if (owner && owner->first == window_ && !paint_cx.painted_views.contains(owner->second)) {
      app.reset_cursor();
    }
  }
  if (highlighted_view_) {
    auto it = trees_.find(*highlighted_view_);
    auto* element = it == trees_.end() ? nullptr : layout_element(it->second);
    if (auto bounds = element ? element->bounds() : std::nullopt) {
      // An unclipped overlay layer keeps the clips of the view's ancestors from cutting off the
      // outline.
      scene->push_overlay_layer(scene::ClipBounds::unclipped());
      push_outline(*scene, *bounds, kOutlineColor);
      scene->pop_layer();
    }
  }
  if (paint_cx.repaint_at()) app.request_repaint_at(window_, *paint_cx.repaint_at());
  watch_pending_assets(paint_cx.asset_waits, app);
  // Later events test coverage and clipping against this scene, so they match what was last
  // presented.
  last_scene_ = scene;
  if (text_layout_) text_layout_->end_frame();
  ++frame_count_;
  // Fallback families that this frame's text asked for start loading now; the window is
  // painted again once a family is in.
  if (app.has_singleton<assets::AssetCache>()) {
    app.singleton<assets::AssetCache>().poll_pending_for_frame(app, window_);
  } else {
    require_fallback_font_source_provider();
  }
  return scene;
}

void Presenter::watch_pending_assets(const std::unordered_set<std::string>& waits,
                                     AppContext& app) {
  if (waits.empty() || !app.has_singleton<assets::AssetCache>()) return;
  auto& cache = app.singleton<assets::AssetCache>();
  for (const std::string& key : waits) {
    // One watcher per key is enough, however many frames wait for the same asset. Assets that are
    // already loaded need no wake-up.
    if (asset_watchers_.contains(key)) continue;
    auto wait = cache.get_loaded_key(key);
    if (!wait || wait->ready()) continue;
    asset_watchers_.insert(key);
    // The load completes on the main thread outside any update: the window is
    // painted again once it has been stored.
    wait->on_ready([weak_app = app.weak_app(), window = window_, key] {
      auto strong = weak_app.lock();
      if (!strong) return;
      strong->borrow_mut([&](AppContext& cx) {
        // The presenter is looked up again by window id because it may be gone when the load ends.
        // Erasing the key lets a later frame watch the same asset again.
        if (auto cell = cx.presenter(window)) {
          cell->write([&](Presenter& p) { p.asset_watchers_.erase(key); });
        }
        cx.request_repaint_at(window, cx.clock().now());
      });
    });
  }
}

DispatchOutcome Presenter::dispatch_event(const Event& event, AppContext& app) {
  // Brings the pointer position into the zoomed units that layout and paint used. Before the first
  // present there is no scene, so nothing counts as covered.
  Event scaled = scale_event_position(event, app.ui_zoom());
  EventContext cx(trees_, last_scene_, &positions_);
  bool handled = false;
  if (auto root = app.root_view_id(window_)) handled = cx.dispatch_to_view(*root, scaled, app);
  DispatchOutcome outcome = cx.take_outcome();
  outcome.handled = handled;
  return outcome;
}

// Lists the views from the outermost ancestor down to the given view. With parents 9 to 4 and 4 to
// 1, view 9 collects 9, 4, 1 and returns 1, 4, 9. A view without a recorded parent gives a chain
// of itself.
std::vector<EntityId> Presenter::responder_chain(EntityId view) const {
  std::vector<EntityId> chain{view};
  for (auto it = parents_.find(view); it != parents_.end(); it = parents_.find(it->second)) {
    chain.push_back(it->second);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::optional<RectF> Presenter::element_position(const std::string& position_id) const {
  auto bounds = positions_.get(position_id);
  if (!bounds) return std::nullopt;
  // Stored bounds are corner pairs, while callers get origin and size: corners (10,20) and
  // (110,70) become origin (10,20) with size (100,50). save_position converts the other way.
  return RectF{bounds->min, bounds->size()};
}

void Presenter::save_position(const std::string& position_id, RectF bounds) {
  positions_.set(position_id, scene::RectF::from_origin_size(bounds.origin, bounds.size));
}

}  // namespace pembraui_core::core
