#pragma once

// Children painted on top of each other, each in a layer of its own, so that a later
// child covers an earlier one for drawing and for the mouse. A positioned child is
// placed by anchors and offsets relative to the stack or to the saved position of
// another element, and does not count towards the stack's size.

#include <string>
#include <variant>

#include "kelmora_common/error.hpp"
#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

enum class AnchorPoint : std::uint8_t { Start = 0, End = 1, Center = 2 };
// Anchor scope places against the anchor's rectangle, parent scope against the stack.
enum class PositionScope : std::uint8_t { Parent = 0, Anchor = 1 };

// How a positioned child is placed on one axis. `policy` bounds the result: 0 the
// default rule, 1 inside the anchor (or the stack in parent scope), 2 inside the
// window, 3 in anchor scope between 0 and the window's extent (no bound in parent
// scope), 4 no bound in anchor scope (the default rule in parent scope).
struct PositionSpec {
  std::optional<std::string> position_id;
  bool offset_is_fraction = false;
  float offset = 0;
  PositionScope scope = PositionScope::Parent;
  std::uint8_t policy = 0;
  AnchorPoint anchor_alignment = AnchorPoint::Start;
  AnchorPoint child_alignment = AnchorPoint::Start;
  // No warning when the anchor was never saved.
  bool silent_if_missing = false;

  // Placed against the saved position `id` with the given alignments.
  static PositionSpec anchored(std::string id, AnchorPoint anchor, AnchorPoint child,
                               float offset = 0) {
    PositionSpec spec;
    spec.position_id = std::move(id);
    spec.scope = PositionScope::Anchor;
    spec.anchor_alignment = anchor;
    spec.child_alignment = child;
    spec.offset = offset;
    return spec;
  }
};

struct ChildPositioning : ParentData {
  PositionSpec x;
  PositionSpec y;
  ChildPositioning() = default;
  ChildPositioning(PositionSpec px, PositionSpec py) : x(std::move(px)), y(std::move(py)) {}
};

// One axis: the position or the error text.
using AxisPosition = std::variant<float, std::string>;
AxisPosition position_on_axis(const PositionSpec& spec, Axis axis, float child_extent,
                              const RectF& stack, float window_extent,
                              const SavedPositions& positions);
// The maximum a positioned child may take on one axis (`max` when unconstrained).
float positioned_child_max(const PositionSpec& spec, Axis axis, float max, float stack_extent,
                           float window_extent, const SavedPositions* positions);

// Wraps a child with its positioning; every operation but the parent data is the child's.
class Positioned : public SingleChildElement {
 public:
  Positioned(ElementPtr child, ChildPositioning positioning)
      : SingleChildElement(std::move(child)), positioning_(std::move(positioning)) {}
  const ParentData* parent_data() const override { return &positioning_; }
  const ChildPositioning& positioning() const { return positioning_; }

 private:
  ChildPositioning positioning_;
};

class Stack : public ElementBase, public ChildrenSelection {
 public:
  Stack() = default;
  void add_child(ElementPtr child) { children_.push_back({std::move(child), false}); }
  Stack&& with_child(ElementPtr child) && {
    add_child(std::move(child));
    return std::move(*this);
  }
  void add_positioned_child(ElementPtr child, ChildPositioning positioning) {
    add_child(std::make_unique<Positioned>(std::move(child), std::move(positioning)));
  }
  Stack&& with_positioned_child(ElementPtr child, ChildPositioning positioning) && {
    add_positioned_child(std::move(child), std::move(positioning));
    return std::move(*this);
  }
  // Positioned children laid out within the stack's constraints instead of the window.
  Stack&& with_positioned_within_constraints(bool on) && {
    positioned_within_constraints_ = on;
    return std::move(*this);
  }
  // Dispatch from the topmost child down, stopping at the first that handles it.
  Stack&& with_dispatch_top_first(bool on) && {
    dispatch_top_first_ = on;
    return std::move(*this);
  }

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;
  // The first child that knows the boundary or the range answers: children lie over
  // each other, so there is no later child to extend an end towards.
  std::optional<Vector2F> snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                     const WordBoundaryRules& rules) override;
  std::optional<std::pair<Vector2F, Vector2F>> smart_select(Vector2F point,
                                                            const SmartSelectRules& rules) override;

 private:
  struct Entry {
    ElementPtr element;
    bool painted = false;
  };
  std::vector<SelectableElement*> selectable_children() override;
  // Layers over each other: their texts run on.
  const char* selection_separator() const override { return ""; }

  std::vector<Entry> children_;
  bool dispatch_top_first_ = false;
  bool positioned_within_constraints_ = false;
};

}  // namespace pembraui_core::elements

namespace pembraui_core::elements {

// Paints its child in a new overlay layer with no clip: above everything else and
// outside every clip (pop-ups, dragged content). Everything else goes to the child.
class Overlay : public SingleChildElement {
 public:
  using SingleChildElement::SingleChildElement;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return nullptr; }
};

}  // namespace pembraui_core::elements
