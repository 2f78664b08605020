#pragma once

// The element protocol: every element is laid out under a (min, max) constraint,
// gets an after-layout pass, paints itself at an absolute origin into the scene and
// is then offered input events. A parent owns its children exclusively.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
using SavedPositions = std::unordered_map<std::string, RectF>;

class LayoutContext {
 public:
  explicit LayoutContext(Vector2F window_size, text_layout::TextLayout* text_layout = nullptr,
                         const SavedPositions* positions = nullptr)
      : window_size_(window_size), text_layout_(text_layout), positions_(positions) {}
  Vector2F window_size() const { return window_size_; }
  // Shaping for text elements; absent in trees without text.
  text_layout::TextLayout* text_layout() const { return text_layout_; }
  const SavedPositions* saved_positions() const { return positions_; }

 private:
  Vector2F window_size_;
  text_layout::TextLayout* text_layout_;
  const SavedPositions* positions_;
};

class AfterLayoutContext {};

class PaintContext {
 public:
  PaintContext(scene::Scene& scene, Vector2F window_size)
      : scene_(scene), window_size_(window_size) {}
  scene::Scene& scene() { return scene_; }
  Vector2F window_size() const { return window_size_; }

  void save_position(const std::string& id, RectF bounds) { positions_[id] = bounds; }
  const SavedPositions& saved_positions() const { return positions_; }

 private:
  scene::Scene& scene_;
  Vector2F window_size_;
  SavedPositions positions_;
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
  virtual std::vector<RectF> selection_rects(Vector2F start, Vector2F end) = 0;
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
                                               Vector2F start, Vector2F end);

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
  std::vector<RectF> selection_rects(Vector2F start, Vector2F end) final {
    return selection_rects_of_children(selectable_of(selection_child()), start, end);
  }

 protected:
  virtual Element& selection_child() = 0;
};
}  // namespace pembraui_core::elements
