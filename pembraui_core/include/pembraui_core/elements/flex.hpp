#pragma once

// Rows and columns: `Flex` lays its children out along one axis, fixed children at
// their natural size and `Flexible` ones sharing what is left by their factors.

#include "pembraui_core/elements/element.hpp"

namespace pembraui_core::elements {

enum class CrossAxisAlignment : std::uint8_t { Center = 0, Start = 1, End = 2, Stretch = 3 };
enum class MainAxisAlignment : std::uint8_t {
  Start = 0,
  SpaceBetween = 1,
  SpaceEvenly = 2,
  Center = 3,
  End = 4
};

struct FlexParentData : ParentData {
  float flex = 1;
  bool loose = false;
};

class Flex : public ElementBase, public ChildrenSelection {
 public:
  explicit Flex(Axis axis) : axis_(axis) {}
  static Flex row() { return Flex(Axis::Horizontal); }
  static Flex column() { return Flex(Axis::Vertical); }

  // A null child is left out, so optional parts can be passed as they are.
  Flex&& with_child(ElementPtr child) &&;
  Flex&& with_children(std::vector<ElementPtr> children) &&;
  void add_child(ElementPtr child) { children_.push_back(std::move(child)); }
  Flex&& with_spacing(float spacing) && {
    spacing_ = spacing;
    return std::move(*this);
  }
  Flex&& with_reverse(bool reverse) && {
    reverse_ = reverse;
    return std::move(*this);
  }
  Flex&& with_main_axis_size_max(bool on) && {
    main_axis_size_max_ = on;
    return std::move(*this);
  }
  Flex&& with_clamp_row_main_size(bool on) && {
    clamp_row_main_size_ = on;
    return std::move(*this);
  }
  Flex&& with_cross_axis_alignment(CrossAxisAlignment a) && {
    cross_ = a;
    return std::move(*this);
  }
  Flex&& with_main_axis_alignment(MainAxisAlignment a) && {
    main_ = a;
    return std::move(*this);
  }
  static ElementPtr into_element(Flex flex);

  Vector2F layout(Vector2F min, Vector2F max, LayoutContext& ctx, AppContext& app) override;
  void after_layout(AfterLayoutContext& ctx, AppContext& app) override;
  void paint(Vector2F origin, PaintContext& ctx, AppContext& app) override;
  SelectableElement* as_selectable() override { return this; }
  bool dispatch_event(const Event& event, EventContext& cx, AppContext& app) override;

  std::optional<Vector2F> snap_point(Vector2F point, bool is_start, SelectionUnit unit,
                                     const WordBoundaryRules& rules) override {
    return snap_point_of_children(selectable_children(), point, is_start, unit, rules);
  }
  std::optional<std::pair<Vector2F, Vector2F>> smart_select(
      Vector2F point, const SmartSelectRules& rules) override {
    return smart_select_of_children(selectable_children(), point, rules);
  }

 private:
  std::vector<SelectableElement*> selectable_children() override;
  // A column's children are lines, a row's words.
  const char* selection_separator() const override { return axis_ == Axis::Vertical ? "\n" : " "; }

  struct LayoutState {
    float gap = 0;
    float leading = 0;
  };
  std::optional<LayoutState> layout_state_;
  std::vector<ElementPtr> children_;
  Axis axis_;
  float spacing_ = 0;
  bool reverse_ = false;
  bool main_axis_size_max_ = false;
  bool clamp_row_main_size_ = false;
  CrossAxisAlignment cross_ = CrossAxisAlignment::Start;
  MainAxisAlignment main_ = MainAxisAlignment::Start;
};

// Makes its one child flexible inside a `Flex`; everything else goes to the child.
class Flexible : public SingleChildElement {
 public:
  Flexible(float flex, bool loose, ElementPtr child);
  static ElementPtr tight(float flex, ElementPtr child);
  static ElementPtr loose(float flex, ElementPtr child);

  const ParentData* parent_data() const override { return &data_; }

 private:
  FlexParentData data_;
};

// Leading offset and extra gap for `count` children in `free` space.
struct MainAxisPlacement {
  float leading = 0;
  float extra = 0;
};
MainAxisPlacement place_main_axis(MainAxisAlignment alignment, float free, std::size_t count);

}  // namespace pembraui_core::elements
