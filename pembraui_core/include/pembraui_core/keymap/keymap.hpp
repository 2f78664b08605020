#pragma once

// Key bindings guarded by context predicates, and the application keymap that matches
// pressed keystrokes against them per view, keeping each view's pending chord.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "pembraui_core/core/action.hpp"
#include "pembraui_core/keymap/keystroke.hpp"

namespace pembraui_core::core {
class AppContext;
}

namespace pembraui_core::keymap {

using core::AnyAction;
using core::EntityId;
using core::KeymapContext;
using core::StandardAction;

// A boolean expression over a view's keymap context. Copying copies the whole tree.
class ContextPredicate {
 public:
  enum class Kind : std::uint8_t { Identifier, Equal, NotEqual, Not, And, Or, Constant };

  static ContextPredicate identifier(std::string_view name);
  static ContextPredicate equal(std::string_view key, std::string_view value);
  static ContextPredicate not_equal(std::string_view key, std::string_view value);
  static ContextPredicate negate(ContextPredicate child);
  static ContextPredicate both(ContextPredicate left, ContextPredicate right);
  static ContextPredicate either(ContextPredicate left, ContextPredicate right);
  static ContextPredicate constant(bool value);

  ContextPredicate() = default;  // Constant true.
  ContextPredicate(const ContextPredicate& other);
  ContextPredicate& operator=(const ContextPredicate& other);
  ContextPredicate(ContextPredicate&&) noexcept = default;
  ContextPredicate& operator=(ContextPredicate&&) noexcept = default;

  Kind kind() const { return kind_; }
  // `And` and `Or` evaluate their right side only when the left one does not decide.
  bool eval(const KeymapContext& context) const;

 private:
  Kind kind_ = Kind::Constant;
  bool constant_ = true;
  std::string first_;
  std::string second_;
  std::unique_ptr<ContextPredicate> left_;
  std::unique_ptr<ContextPredicate> right_;
};

struct StandardTrigger {
  StandardAction action;
};
// An application-defined tag that a resolver may turn into a keystroke when added.
struct CustomTrigger {
  std::uint64_t tag = 0;
};
using BindingTrigger = std::variant<std::vector<Keystroke>, StandardTrigger, CustomTrigger>;

struct Binding {
  BindingTrigger trigger;
  ContextPredicate predicate;
  std::shared_ptr<const AnyAction> action;
  // When set and false, matching skips the binding.
  std::function<bool()> enabled;
  std::uint64_t id = 0;

  // A binding of the keystroke sequence `text` (fatal on text that does not parse).
  template <typename A>
  static Binding of(std::string_view text, A action, ContextPredicate predicate) {
    return make(parse_keystroke_sequence(text),
                std::make_shared<const AnyAction>(AnyAction::of(std::move(action))),
                std::move(predicate));
  }
  // A binding that routes a standard action to a typed action in a context.
  template <typename A>
  static Binding for_standard(StandardAction standard, A action, ContextPredicate predicate) {
    return make(StandardTrigger{standard},
                std::make_shared<const AnyAction>(AnyAction::of(std::move(action))),
                std::move(predicate));
  }
  static Binding make(BindingTrigger trigger, std::shared_ptr<const AnyAction> action,
                      ContextPredicate predicate);
};

class Keymap final : public core::KeystrokeMatcher {
 public:
  enum class MatchKind : std::uint8_t { None, Pending, Matched };
  struct MatchResult {
    MatchKind kind = MatchKind::None;
    std::shared_ptr<const AnyAction> action;  // Set for Matched.
  };
  using CustomTriggerResolver = std::function<std::optional<Keystroke>(std::uint64_t)>;

  // Cancels every pending chord, then appends the bindings in order.
  void add_bindings(std::vector<Binding> bindings);
  void clear_pending();
  MatchResult push_keystroke(EntityId view, const Keystroke& keystroke,
                             const KeymapContext& context);
  std::shared_ptr<const AnyAction> binding_for_standard_action(
      StandardAction action, const KeymapContext& context) const;
  void set_custom_trigger_resolver(CustomTriggerResolver resolver) {
    custom_trigger_resolver_ = std::move(resolver);
  }

  const std::vector<Binding>& bindings() const { return bindings_; }
  const std::vector<Binding>& custom_bindings() const { return custom_bindings_; }
  bool has_pending(EntityId view) const { return pending_.contains(view); }

  Match match_keystroke(const Keystroke& keystroke, EntityId view,
                        const KeymapContext& context) override;
  std::shared_ptr<const AnyAction> action_for_standard_action(
      StandardAction action, const KeymapContext& context) override {
    return binding_for_standard_action(action, context);
  }

 private:
  struct PendingState {
    std::vector<Keystroke> typed;
    std::optional<KeymapContext> context;
  };
  std::vector<Binding> bindings_;
  std::vector<Binding> custom_bindings_;
  std::unordered_map<EntityId, PendingState> pending_;
  CustomTriggerResolver custom_trigger_resolver_;
};

// The application's keymap, installing a fresh one first when the application still
// runs with another matcher.
Keymap& app_keymap(core::AppContext& app);

}  // namespace pembraui_core::keymap
