#pragma once

// Typed actions as the dispatch tables see them, the keymap context of a view, and
// the seam to the keymap: the runtime asks a `KeystrokeMatcher` to turn keystrokes
// and standard actions into typed actions; the keymap library implements it.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>

#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/input.hpp"
#include "pembraui_core/core/platform.hpp"

namespace pembraui_core::core {

// A typed action with its type, type name and debug text. An action type names its
// variants through a `debug_text()` member when it has one, and itself through a
// `kTypeName` member when its name in the logs is not its C++ path.
class AnyAction {
 public:
  template <typename A>
  static AnyAction of(A action) {
    AnyAction any;
    any.type_ = typeid(A);
    if constexpr (requires { std::string_view(A::kTypeName); }) {
      any.type_name_ = A::kTypeName;
    } else {
      any.type_name_ = type_name<A>();
    }
    if constexpr (requires(const A& a) { std::string(a.debug_text()); }) {
      any.debug_ = std::string(action.debug_text());
    } else {
      any.debug_ = std::string(type_name<A>());
    }
    any.value_ = AnyBox::of(std::move(action));
    return any;
  }

  std::type_index type() const { return type_; }
  std::string_view type_name_text() const { return type_name_; }
  const std::string& debug_text() const { return debug_; }
  template <typename A>
  const A* get() const {
    return value_.get<A>();
  }

 private:
  std::type_index type_ = typeid(void);
  std::string_view type_name_;
  std::string debug_;
  AnyBox value_;
};

// What a view contributes to keystroke matching: identifiers (its name by default)
// and key-value pairs.
struct KeymapContext {
  std::set<std::string> identifiers;
  std::map<std::string, std::string> values;
};

// The keymap as the runtime calls it. The keymap keeps each view's pending keystroke
// sequence between calls; a no-match answer discards it.
class KeystrokeMatcher {
 public:
  struct NoMatch {};
  struct Pending {};
  using Match = std::variant<NoMatch, Pending, std::shared_ptr<const AnyAction>>;

  virtual ~KeystrokeMatcher() = default;
  virtual Match match_keystroke(const Keystroke& keystroke, EntityId view,
                                const KeymapContext& context) = 0;
  // The action of the most recently added enabled binding for `action` whose
  // predicate matches `context`; null when none.
  virtual std::shared_ptr<const AnyAction> action_for_standard_action(
      StandardAction action, const KeymapContext& context) = 0;
};

// The keymap the application context starts with: no bindings.
class EmptyKeymap final : public KeystrokeMatcher {
 public:
  Match match_keystroke(const Keystroke&, EntityId, const KeymapContext&) override {
    return NoMatch{};
  }
  std::shared_ptr<const AnyAction> action_for_standard_action(StandardAction,
                                                              const KeymapContext&) override {
    return nullptr;
  }
};

}  // namespace pembraui_core::core
