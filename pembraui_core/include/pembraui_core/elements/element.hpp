#pragma once

// The element protocol: every element is laid out under a (min, max) constraint,
// gets an after-layout pass, paints itself at an absolute origin into the scene and
// is then offered input events. A parent owns its children exclusively.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/scene/scene.hpp"

namespace pembraui_core::core {
class AppContext;
}
namespace pembraui_core::text_layout {
class TextLayout;
}

namespace pembraui_core::elements {

using core::AppContext;
using core::Event;
using core::EventContext;
using core::Vector2F;
using scene::RectF;
using scene::ZIndex;

struct ElementOrigin {
  ZIndex z_index;
  Vector2F position;
  friend bool operator==(const ElementOrigin&, const ElementOrigin&) = default;
};

enum class Axis : std::uint8_t { Horizontal = 0, Vertical = 1 };

inline float main_of(Vector2F v, Axis axis) {
  return axis == Axis::Horizontal ? v.x : v.y;
}
inline float cross_of(Vector2F v, Axis axis) {
  return axis == Axis::Horizontal ? v.y : v.x;
}
inline Vector2F from_axes(float main, float cross, Axis axis) {
  return axis == Axis::Horizontal ? Vector2F{main, cross} : Vector2F{cross, main};
}
inline Vector2F operator+(Vector2F a, Vector2F b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vector2F operator-(Vector2F a, Vector2F b) {
  return {a.x - b.x, a.y - b.y};
}

// Layout hints a child offers its parent; the parent matches them by type.
struct ParentData {
  virtual ~ParentData() = default;
};

// Element positions saved under a position id during paint, read by later layout
// and paint (anchored children, tool tips).
using SavedPositions = core::PositionCache::Map;

class LayoutContext {
 public:
  explicit LayoutContext(Vector2F window_size, text_layout::TextLayout* text_layout = nullptr,
                         const SavedPositions* positions = nullptr,
                         core::Presenter* presenter = nullptr)
      : window_size_(window_size),
        text_layout_(text_layout),
        positions_(positions),
        presenter_(presenter) {}
  Vector2F window_size() const { return window_size_; }
  // Shaping for text elements; absent in trees without text.
  text_layout::TextLayout* text_layout() const { return text_layout_; }
  const SavedPositions* saved_positions() const { return positions_; }
  // The window's presenter (absent when a tree is laid out on its own).
  core::Presenter* presenter() const { return presenter_; }
  // The embedded views being laid out, innermost last.
  std::vector<core::EntityId>& view_stack() { return view_stack_; }

 private:
  Vector2F window_size_;
  text_layout::TextLayout* text_layout_;
  const SavedPositions* positions_;
  core::Presenter* presenter_;
  std::vector<core::EntityId> view_stack_;
};

class AfterLayoutContext {
 public:
  explicit AfterLayoutContext(core::Presenter* presenter = nullptr) : presenter_(presenter) {}
  core::Presenter* presenter() const { return presenter_; }

 private:
  core::Presenter* presenter_;
};

// What a selection area snaps its points to.
enum class SelectionUnit : std::uint8_t { Character = 0, Word = 1, Line = 2, Rectangular = 3 };

// Rules a selection area's owner hands unchanged to the text under it: characters
// that count as part of a word besides letters, digits and '_'.
struct WordBoundaryRules {
  std::u32string extra_word_chars;
};
// The range a double click selects: given a text and the byte offset of the
// character under the pointer, the byte range [first, second) or none.
struct SmartSelectRules {
  std::function<std::optional<std::pair<std::size_t, std::size_t>>(std::string_view, std::size_t)>
      find;
};

// A selection as text elements see it while painting: two window points, flowing
// (characters between them) or rectangular.
struct SelectionSnapshot {
  Vector2F start;
  Vector2F end;
  bool flow = true;
};

class PaintContext {
 public:
  // Without a position cache the context keeps one of its own with an open scope.
  PaintContext(scene::Scene& scene, Vector2F window_size, core::PositionCache* positions = nullptr,
               core::Presenter* presenter = nullptr);
  scene::Scene& scene() { return scene_; }
  Vector2F window_size() const { return window_size_; }
  core::Presenter* presenter() const { return presenter_; }

  // Saves the bounds in the innermost open scope (nothing when none is open).
  void save_position(const std::string& id, RectF bounds, bool transient = false) {
    positions_->record_scoped(id, bounds, transient);
  }
  void save_position_immediately(const std::string& id, RectF bounds) {
    positions_->record_immediately(id, bounds);
  }
  // Kept with the frame until the next one begins.
  void add_frame_record(core::FrameRecord record) {
    positions_->add_frame_record(std::move(record));
  }
  // A scope of its own for what a stacked child or scrolled content saves.
  void begin_stack() { positions_->open_scope(); }
  void end_stack() { positions_->close_scope(); }
  std::optional<RectF> position(const std::string& id) const { return positions_->get(id); }
  const SavedPositions& saved_positions() const { return positions_->merged(); }
  core::PositionCache& positions() { return *positions_; }

  // The earliest time an element asked to be painted again.
  const std::optional<core::Instant>& repaint_at() const { return repaint_at_; }
  void request_repaint_at(core::Instant deadline) {
    if (!repaint_at_ || deadline < *repaint_at_) repaint_at_ = deadline;
  }
  // Images longer than this on a side are scaled down to fit.
  std::optional<std::uint32_t> max_texture_dimension;
  std::optional<core::EntityId> highlighted_view;
  std::unordered_set<core::EntityId> painted_views;
  // Asset keys asked for during paint whose loads are still pending.
  std::unordered_set<std::string> asset_waits;
  // The selection of the selection area being painted (none outside every area).
  std::optional<SelectionSnapshot> current_selection;

 private:
  scene::Scene& scene_;
  Vector2F window_size_;
  std::unique_ptr<core::PositionCache> own_positions_;
  core::PositionCache* positions_;
  core::Presenter* presenter_;
  std::optional<core::Instant> repaint_at_;
};

// A piece of selected text and the element that produced it.
struct SelectionFragment {
  ElementOrigin origin;
  std::string text;
};

enum class SelectionMode : std::uint8_t { Rectangular = 0, Linear = 1 };
enum class PointOrder : std::uint8_t { NotBefore = 0, Before = 1, Unknown = 2 };

// Implemented by elements that hold selectable text and by containers that pass
// selection queries on to their children. Points are window coordinates.
class SelectableElement {
 public:
  virtual ~SelectableElement() = default;
  virtual std::optional<std::vector<SelectionFragment>> get_selection(Vector2F start, Vector2F end,
                                                                      SelectionMode mode) = 0;
  virtual PointOrder compare_points(Vector2F a, Vector2F b) = 0;
  virtual std::vector<RectF> selection_rects(Vector2F start, Vector2F end, SelectionMode mode) = 0;
  // The boundary of `unit` nearest to the point (none: the caller keeps its point).
  virtual std::optional<Vector2F> snap_point(Vector2F, bool /*is_start*/, SelectionUnit,
                                             const WordBoundaryRules&) {
    return std::nullopt;
  }
  // The range the rules find at the point, as two points on its line.
  virtual std::optional<std::pair<Vector2F, Vector2F>> smart_select(Vector2F,
                                                                    const SmartSelectRules&) {
    return std::nullopt;
  }
};

class Element : public core::Element {
 public:
  virtual Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) = 0;
  virtual void after_layout(AfterLayoutContext& ctx, AppContext& app) = 0;
  virtual void paint(Vector2F origin, PaintContext& ctx, AppContext& app) = 0;
  virtual std::optional<Vector2F> size() const = 0;
  virtual std::optional<ElementOrigin> origin() const = 0;
  virtual std::optional<ZIndex> z_index() const {
    auto o = origin();
    return o ? std::optional(o->z_index) : std::nullopt;
  }
  virtual std::optional<RectF> bounds() const {
    auto o = origin();
    auto s = size();
    if (!o || !s) return std::nullopt;
    return RectF::from_origin_size(o->position, *s);
  }
  virtual const ParentData* parent_data() const { return nullptr; }
  virtual SelectableElement* as_selectable() { return nullptr; }
  bool dispatch_event(const Event&, EventContext&, AppContext&) override { return false; }
};
using ElementPtr = std::unique_ptr<Element>;

// Moves a built element onto the heap: `boxed(Container(child).with_padding(p))`.
template <typename E>
ElementPtr boxed(E&& element) {
  return std::make_unique<std::decay_t<E>>(std::forward<E>(element));
}

// Keeps the size of the last layout and the origin of the last paint.
class ElementBase : public Element {
 public:
  std::optional<Vector2F> size() const override { return size_; }
  std::optional<ElementOrigin> origin() const override { return origin_; }

 protected:
  void record_origin(Vector2F position, PaintContext& ctx) {
    origin_ = ElementOrigin{ctx.scene().current_z_index(), position};
  }
  // The stored size; a paint before layout is a broken tree.
  Vector2F size_for_paint() const;

  std::optional<Vector2F> size_;
  std::optional<ElementOrigin> origin_;
};

// The stored size of a child about to be painted (fatal when it was never laid out).
Vector2F child_size_for_paint(const Element& child);

// Selection queries over several children, in order: fragment lists concatenated
// with `separator` between children (none when no child answered), the first known
// point order, the rectangles of every child.
std::optional<std::vector<SelectionFragment>> selection_of_children(
    const std::vector<SelectableElement*>& children, Vector2F start, Vector2F end,
    SelectionMode mode, const char* separator);
PointOrder compare_points_of_children(const std::vector<SelectableElement*>& children, Vector2F a,
                                      Vector2F b);
std::vector<RectF> selection_rects_of_children(const std::vector<SelectableElement*>& children,
                                               Vector2F start, Vector2F end, SelectionMode mode);
// A start point snaps by the first child that answers, an end point by the last.
std::optional<Vector2F> snap_point_of_children(const std::vector<SelectableElement*>& children,
                                               Vector2F point, bool is_start, SelectionUnit unit,
                                               const WordBoundaryRules& rules);
std::optional<std::pair<Vector2F, Vector2F>> smart_select_of_children(
    const std::vector<SelectableElement*>& children, Vector2F point, const SmartSelectRules& rules);

}  // namespace pembraui_core::elements

namespace pembraui_core::elements {
// The child as a one-entry list for the helpers above (empty when not selectable).
std::vector<SelectableElement*> selectable_of(Element& child);

// Selection queries of a wrapper with one child, passed on to that child (a child
// that is not selectable has no selection, no order and no rectangles).
class ForwardedSelection : public SelectableElement {
 public:
  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F start, Vector2F end,
                                                              SelectionMode mode) final {
    return selection_of_children(selectable_of(selection_child()), start, end, mode, "");
  }
  PointOrder compare_points(Vector2F a, Vector2F b) final {
    return compare_points_of_children(selectable_of(selection_child()), a, b);
  }
  std::vector<RectF> selection_rects(Vector2F start, Vector2F end, SelectionMode mode) final {
    return selection_rects_of_children(selectable_of(selection_child()), start, end, mode);
  }
  std::optional<Vector2F> snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                     const WordBoundaryRules& rules) final {
    return snap_point_of_children(selectable_of(selection_child()), point, is_start, unit, rules);
  }
  std::optional<std::pair<Vector2F, Vector2F>> smart_select(Vector2F point,
                                                            const SmartSelectRules& rules) final {
    return smart_select_of_children(selectable_of(selection_child()), point, rules);
  }

 protected:
  virtual Element& selection_child() = 0;
};

// Selection queries of a container, over its selectable children in order: the
// fragments joined with the container's separator, the first known point order, every
// child's rectangles.
class ChildrenSelection : public SelectableElement {
 public:
  std::optional<std::vector<SelectionFragment>> get_selection(Vector2F start, Vector2F end,
                                                              SelectionMode mode) override {
    return selection_of_children(selectable_children(), start, end, mode, selection_separator());
  }
  PointOrder compare_points(Vector2F a, Vector2F b) override {
    return compare_points_of_children(selectable_children(), a, b);
  }
  std::vector<RectF> selection_rects(Vector2F start, Vector2F end, SelectionMode mode) override {
    return selection_rects_of_children(selectable_children(), start, end, mode);
  }

 protected:
  virtual std::vector<SelectableElement*> selectable_children() = 0;
  virtual const char* selection_separator() const = 0;
};

// A wrapper of one child that hands every operation to it; wrappers override what
// they add.
class SingleChildElement : public Element, public ForwardedSelection {
 public:
  explicit SingleChildElement(ElementPtr child) : child_(std::move(child)) {}
  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override {
    return child_->layout(min, max, ctx, app);
  }
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override {
    child_->after_layout(ctx, app);
  }
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override {
    child_->paint(origin, ctx, app);
  }
  std::optional<Vector2F> size() const override { return child_->size(); }
  std::optional<ElementOrigin> origin() const override { return child_->origin(); }
  std::optional<ZIndex> z_index() const override { return child_->z_index(); }
  std::optional<RectF> bounds() const override { return child_->bounds(); }
  SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override {
    return child_->dispatch_event(event, cx, app);
  }

 protected:
  Element& selection_child() override { return *child_; }
  ElementPtr child_;
};

}  // namespace pembraui_core::elements
