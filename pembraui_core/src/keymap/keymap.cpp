#include "pembraui_core/keymap/keymap.hpp"

#include <atomic>
#include <ranges>

#include "pembraui_core/core/app.hpp"

namespace pembraui_core::keymap {

namespace {
std::atomic<std::uint64_t> next_binding_id{0};
}  // namespace

ContextPredicate ContextPredicate::identifier(std::string_view name) {
  ContextPredicate p;
  p.kind_ = Kind::Identifier;
  p.first_ = name;
  return p;
}

ContextPredicate ContextPredicate::equal(std::string_view key, std::string_view value) {
  ContextPredicate p;
  p.kind_ = Kind::Equal;
  p.first_ = key;
  p.second_ = value;
  return p;
}

ContextPredicate ContextPredicate::not_equal(std::string_view key, std::string_view value) {
  ContextPredicate p = equal(key, value);
  p.kind_ = Kind::NotEqual;
  return p;
}

ContextPredicate ContextPredicate::negate(ContextPredicate child) {
  ContextPredicate p;
  p.kind_ = Kind::Not;
  p.left_ = std::make_unique<ContextPredicate>(std::move(child));
  return p;
}

ContextPredicate ContextPredicate::both(ContextPredicate left, ContextPredicate right) {
  ContextPredicate p;
  p.kind_ = Kind::And;
  p.left_ = std::make_unique<ContextPredicate>(std::move(left));
  p.right_ = std::make_unique<ContextPredicate>(std::move(right));
  return p;
}

ContextPredicate ContextPredicate::either(ContextPredicate left, ContextPredicate right) {
  ContextPredicate p = both(std::move(left), std::move(right));
  p.kind_ = Kind::Or;
  return p;
}

ContextPredicate ContextPredicate::constant(bool value) {
  ContextPredicate p;
  p.constant_ = value;
  return p;
}

ContextPredicate::ContextPredicate(const ContextPredicate& other)
    : kind_(other.kind_),
      constant_(other.constant_),
      first_(other.first_),
      second_(other.second_),
      left_(other.left_ ? std::make_unique<ContextPredicate>(*other.left_) : nullptr),
      right_(other.right_ ? std::make_unique<ContextPredicate>(*other.right_) : nullptr) {}

ContextPredicate& ContextPredicate::operator=(const ContextPredicate& other) {
  if (this != &other) *this = ContextPredicate(other);
  return *this;
}

bool ContextPredicate::eval(const KeymapContext& context) const {
  switch (kind_) {
    case Kind::Identifier:
      return context.identifiers.contains(first_);
    case Kind::Equal: {
      auto it = context.values.find(first_);
      return it != context.values.end() && it->second == second_;
    }
    case Kind::NotEqual: {
      auto it = context.values.find(first_);
      return it == context.values.end() || it->second != second_;
    }
    case Kind::Not:
      return !left_->eval(context);
    case Kind::And:
      return left_->eval(context) && right_->eval(context);
    case Kind::Or:
      return left_->eval(context) || right_->eval(context);
    case Kind::Constant:
      return constant_;
  }
  return false;
}

Binding Binding::make(BindingTrigger trigger, std::shared_ptr<const AnyAction> action,
                      ContextPredicate predicate) {
  Binding binding;
  binding.trigger = std::move(trigger);
  binding.predicate = std::move(predicate);
  binding.action = std::move(action);
  binding.id = next_binding_id.fetch_add(1, std::memory_order_relaxed);
  return binding;
}

void Keymap::add_bindings(std::vector<Binding> bindings) {
  clear_pending();
  const auto first_new = bindings_.size();
  for (auto& binding : bindings) {
    if (auto* custom = std::get_if<CustomTrigger>(&binding.trigger);
        custom && custom_trigger_resolver_) {
      if (auto keystroke = custom_trigger_resolver_(custom->tag)) {
        binding.trigger = std::vector<Keystroke>{std::move(*keystroke)};
      }
    }
    bindings_.push_back(std::move(binding));
  }
  for (auto i = first_new; i < bindings_.size(); ++i) {
    if (std::holds_alternative<CustomTrigger>(bindings_[i].trigger)) {
      custom_bindings_.push_back(bindings_[i]);
    }
  }
}

void Keymap::clear_pending() {
  pending_.clear();
}

Keymap::MatchResult Keymap::push_keystroke(EntityId view, const Keystroke& keystroke,
                                           const KeymapContext& context) {
  auto& state = pending_[view];
  if (state.context && (state.context->identifiers != context.identifiers ||
                        state.context->values != context.values)) {
    state.typed.clear();
  }
  state.typed.push_back(keystroke);
  const auto n = state.typed.size();

  bool pending = false;
  for (const auto& binding : bindings_ | std::views::reverse) {
    if (binding.enabled && !binding.enabled()) continue;
    const auto* sequence = std::get_if<std::vector<Keystroke>>(&binding.trigger);
    if (sequence == nullptr || sequence->size() < n) continue;
    if (!std::equal(state.typed.begin(), state.typed.end(), sequence->begin())) continue;
    if (!binding.predicate.eval(context)) continue;
    if (sequence->size() == n) {
      pending_.erase(view);
      return {MatchKind::Matched, binding.action};
    }
    state.context = context;
    pending = true;
  }
  if (pending) return {MatchKind::Pending, nullptr};
  pending_.erase(view);
  return {MatchKind::None, nullptr};
}

std::shared_ptr<const AnyAction> Keymap::binding_for_standard_action(
    StandardAction action, const KeymapContext& context) const {
  for (const auto& binding : bindings_ | std::views::reverse) {
    if (binding.enabled && !binding.enabled()) continue;
    const auto* standard = std::get_if<StandardTrigger>(&binding.trigger);
    if (standard == nullptr || standard->action != action) continue;
    if (binding.predicate.eval(context)) return binding.action;
  }
  return nullptr;
}

Keymap::Match Keymap::match_keystroke(const Keystroke& keystroke, EntityId view,
                                      const KeymapContext& context) {
  auto result = push_keystroke(view, keystroke, context);
  switch (result.kind) {
    case MatchKind::Matched:
      return std::move(result.action);
    case MatchKind::Pending:
      return Pending{};
    case MatchKind::None:
      break;
  }
  return NoMatch{};
}

Keymap& app_keymap(core::AppContext& app) {
  if (auto* keymap = dynamic_cast<Keymap*>(&app.keymap())) return *keymap;
  auto keymap = std::make_unique<Keymap>();
  auto& ref = *keymap;
  app.set_keymap(std::move(keymap));
  return ref;
}

}  // namespace pembraui_core::keymap
