// Input and action dispatch along responder chains.

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"

namespace pembraui_core::core {

using kelmora_common::LogLevel;

namespace {
constexpr std::string_view kDispatchAppLog = "pembraui_core::core::app";

bool is_high_frequency(const Event& event) {
  return std::holds_alternative<ScrollWheel>(event) || std::holds_alternative<MouseMoved>(event);
}
}  // namespace

std::vector<EntityId> AppContext::collect_responder_chain(WindowId window_id) {
  auto* w = window(window_id);
  if (w && w->focused_view) {
    auto cell = presenter(window_id);
    if (!cell) return {};
    EntityId focused = *w->focused_view;
    return cell->read([&](const Presenter& p) { return p.responder_chain(focused); });
  }
  if (w && w->root_view) return {w->root_view->id()};
  return {};
}

kelmora_common::Result<std::vector<KeymapContext>> AppContext::keymap_contexts(
    WindowId window_id, const std::vector<EntityId>& chain) {
  std::vector<KeymapContext> contexts;
  auto* w = window(window_id);
  for (EntityId id : chain) {
    auto view = w ? w->views.find(id) : decltype(w->views.end()){};
    if (!w || view == w->views.end()) {
      return std::unexpected(
          kelmora_common::Error(fmt::format("View {} in responder chain does not exist", id)));
    }
    KeymapContext context = view->second->keymap_context(*this);
    if (platform_->ime_open()) context.identifiers.insert("IMEOpen");
    contexts.push_back(std::move(context));
  }
  return contexts;
}

void AppContext::set_keymap_free(WindowId window, bool free) {
  if (free) {
    keymap_free_windows_.insert(window);
  } else {
    keymap_free_windows_.erase(window);
  }
}

void AppContext::set_event_observer(
    UniqueFunction<void(const Event&, AppContext&, PresenterCell&)> observer) {
  event_observer_ = std::move(observer);
}

bool AppContext::dispatch_event(const Event& event, WindowId window_id,
                                const std::shared_ptr<PresenterCell>& cell) {
  auto observer = std::exchange(event_observer_, [](const Event&, AppContext&, PresenterCell&) {});
  observer(event, *this, *cell);
  event_observer_ = std::move(observer);

  bool consumed = false;
  auto focused = focused_view(window_id);
  if (!keymap_free_windows_.contains(window_id) && focused) {
    if (auto* key = std::get_if<KeyDown>(&event)) {
      auto chain = cell->read([&](const Presenter& p) { return p.responder_chain(*focused); });
      auto result = dispatch_keystroke(window_id, chain, *key, key->is_composing);
      if (!result) {
        kelmora_common::log_error(kDispatchAppLog, "error dispatching keystroke: {}",
                                  result.error().message());
      } else {
        consumed = *result;
      }
    }
  }
  if (!consumed) {
    auto [handled, _] = apply_dispatch_outcome(event, window_id, cell);
    if (!handled) return false;
  }
  focused = focused_view(window_id);
  if (!is_high_frequency(event) && focused) {
    auto chain = cell->read([&](const Presenter& p) { return p.responder_chain(*focused); });
    after_input_handled(window_id, chain);
  }
  return true;
}

kelmora_common::Result<bool> AppContext::dispatch_keystroke(WindowId window_id,
                                                            const std::vector<EntityId>& chain,
                                                            const KeyDown& event, bool composing) {
  auto contexts = keymap_contexts(window_id, chain);
  if (!contexts) return std::unexpected(contexts.error());
  bool pending = false;
  for (std::size_t i = contexts->size(); i-- > 0;) {
    auto& context = (*contexts)[i];
    if (composing) context.identifiers.insert("IMEOpen");
    Keystroke keystroke = event.keystroke;
    auto match = keymap_->match_keystroke(keystroke, chain[i], context);
    if (auto* action = std::get_if<std::shared_ptr<const AnyAction>>(&match)) {
      // A binding whose action nobody registered for leaves the key to the elements,
      // which handle many keys themselves: that is no fault to warn of.
      if (!action_handlers_.contains((*action)->type())) {
        kelmora_common::log_debug(kDispatchAppLog, "no handler registered for the bound action {}",
                                  (*action)->debug_text());
        continue;
      }
      if (dispatch_typed_action(window_id, std::span(chain).first(i + 1), **action,
                                LogLevel::Debug)) {
        return true;
      }
    } else if (std::holds_alternative<KeystrokeMatcher::Pending>(match)) {
      pending = true;
    }
  }
  return pending;
}

bool AppContext::dispatch_typed_action(WindowId window_id, std::span<const EntityId> chain,
                                       const AnyAction& action, LogLevel level) {
  kelmora_common::log_at(level, kDispatchAppLog, "dispatching typed action: {}::{}",
                         action.type_name_text(), action.debug_text());
  auto entry = action_handlers_.extract(action.type());
  if (entry.empty()) {
    kelmora_common::log_warn(kDispatchAppLog, "Dispatched action has no handlers: {}",
                             action.debug_text());
    return false;
  }
  ++pending_updates_;
  bool handled = false;
  for (auto it = chain.rbegin(); it != chain.rend() && !handled; ++it) {
    EntityId id = *it;
    with_view(window_id, id, [&](View& view) {
      auto handler = entry.mapped().find(typeid(view));
      if (handler == entry.mapped().end()) return;
      handler->second(view, action, *this, window_id, id);
      handled = true;
    });
  }
  action_handlers_.insert_or_assign(action.type(), std::move(entry.mapped()));
  if (!handled) {
    kelmora_common::log_warn(kDispatchAppLog, "Action {} was dispatched, but no view handled it",
                             action.debug_text());
  }
  flush_effects();
  return handled;
}

void AppContext::dispatch_queued_action(WindowId window_id, EntityId view,
                                        const AnyAction& action) {
  auto cell = presenter(window_id);
  if (!cell) return;
  auto chain = cell->read([&](const Presenter& p) { return p.responder_chain(view); });
  dispatch_typed_action(window_id, chain, action, LogLevel::Debug);
}

void AppContext::register_action_handler(std::type_index action, std::type_index view,
                                         ActionHandlerFn handler) {
  action_handlers_[action].try_emplace(view, std::move(handler));
}

void AppContext::add_named_handler(std::type_index view, std::string name, NamedHandlerFn handler) {
  named_action_handlers_[view][std::move(name)].push_back(std::move(handler));
}

// Puts a handler list back after its handlers ran, keeping registrations that were
// made meanwhile (they are newer, so they go after the ones that were out).
template <typename List>
static void merge_back(List& table_slot, List&& taken) {
  for (auto& handler : table_slot) taken.push_back(std::move(handler));
  table_slot = std::move(taken);
}

bool AppContext::dispatch_named_action(WindowId window_id, std::span<const EntityId> chain,
                                       const std::string& name, const AnyBox& argument,
                                       LogLevel level) {
  kelmora_common::log_at(level, kDispatchAppLog, "dispatching action for {}", name);
  ++pending_updates_;
  bool handled = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    EntityId id = *it;
    with_view(window_id, id, [&](View& view) {
      auto by_type = named_action_handlers_.find(typeid(view));
      if (by_type == named_action_handlers_.end()) return;
      auto entry = by_type->second.extract(name);
      if (entry.empty()) return;
      if (handled) {
        kelmora_common::log_at(level, kDispatchAppLog, "not propagating action {} to parent view",
                               name);
      } else {
        auto& handlers = entry.mapped();
        for (auto h = handlers.rbegin(); h != handlers.rend(); ++h) {
          if ((*h)(view, argument, *this, window_id, id)) handled = true;
        }
      }
      merge_back(named_action_handlers_[typeid(view)][name], std::move(entry.mapped()));
    });
  }
  if (!handled) {
    kelmora_common::log_warn(kDispatchAppLog, "Action {} was dispatched, but no view handled it",
                             name);
  }
  dispatch_global_action(name, std::source_location::current(), argument);
  flush_effects();
  return handled;
}

void AppContext::add_global_action_handler(std::string name, GlobalHandlerFn handler) {
  global_action_handlers_[std::move(name)].push_back(std::move(handler));
}

void AppContext::dispatch_global_action(const std::string& name, std::source_location location,
                                        const AnyBox& argument) {
  auto entry = global_action_handlers_.extract(name);
  if (entry.empty()) return;
  kelmora_common::log_info(kDispatchAppLog, "dispatching global action for {}", entry.key());
  ++pending_updates_;
  auto& handlers = entry.mapped();
  for (auto h = handlers.rbegin(); h != handlers.rend(); ++h) (*h)(argument, location, *this);
  merge_back(global_action_handlers_[name], std::move(handlers));
  flush_effects();
}

void AppContext::add_global_shortcut(GlobalShortcut shortcut, std::string action_name,
                                     AnyBox argument) {
  global_shortcuts_.insert_or_assign(std::move(shortcut),
                                     std::pair{std::move(action_name), std::move(argument)});
}

void AppContext::dispatch_global_shortcut(const GlobalShortcut& shortcut) {
  auto entry = global_shortcuts_.extract(shortcut);
  if (entry.empty()) return;
  dispatch_global_action(entry.mapped().first, std::source_location::current(),
                         entry.mapped().second);
  global_shortcuts_.insert_or_assign(shortcut, std::move(entry.mapped()));
}

kelmora_common::Result<bool> AppContext::dispatch_standard_action_in_chain(
    StandardAction action, WindowId window_id, const std::vector<EntityId>& chain) {
  auto contexts = keymap_contexts(window_id, chain);
  if (!contexts) return std::unexpected(contexts.error());
  for (std::size_t i = contexts->size(); i-- > 0;) {
    auto bound = keymap_->action_for_standard_action(action, (*contexts)[i]);
    if (!bound) continue;
    bool handled =
        dispatch_typed_action(window_id, std::span(chain).first(i + 1), *bound, LogLevel::Debug);
    if (action == StandardAction::Paste && handled) {
      after_input_handled(window_id, chain);
      return true;
    }
  }
  return false;
}

void AppContext::after_input_handled(WindowId window_id, std::span<const EntityId> chain) {
  for (EntityId id : chain) {
    with_view(window_id, id, [&](View& view) {
      ViewContextBase cx(*this, window_id, id);
      view.after_input_handled(cx);
    });
  }
}

void AppContext::reset_cursor() {
  cursor_request_.reset();
  platform_->set_cursor_style(0);
}

std::pair<bool, bool> AppContext::apply_dispatch_outcome(
    const Event& event, WindowId window_id, const std::shared_ptr<PresenterCell>& cell) {
  // An action's debug text may carry what the user typed: never in the default log.
  LogLevel level = is_high_frequency(event) ? LogLevel::Trace : LogLevel::Debug;
  Event copy = event;
  DispatchOutcome outcome =
      cell->write([&](Presenter& p) { return p.dispatch_event(copy, *this); });
  for (const auto& [timer_id, request] : outcome.timers_to_start) {
    start_view_timer(timer_id, window_id, request.first, request.second);
  }
  for (auto timer_id : outcome.timers_to_cancel) {
    if (auto node = view_timers_.extract(timer_id); !node.empty()) node.mapped()->store(true);
  }
  for (EntityId view : outcome.views_to_notify) invalidate_view(window_id, view);
  for (auto it = outcome.actions.rbegin(); it != outcome.actions.rend(); ++it) {
    auto chain = cell->read([&](const Presenter& p) { return p.responder_chain(it->origin); });
    if (auto* named = std::get_if<NamedActionRequest>(&it->action)) {
      dispatch_named_action(window_id, chain, named->name,
                            named->argument ? *named->argument : empty_argument(), level);
    } else {
      dispatch_typed_action(window_id, chain, std::get<AnyAction>(it->action), level);
    }
  }
  if (auto* set = std::get_if<CursorSet>(&outcome.cursor)) {
    cursor_request_ = std::pair{window_id, set->region};
    platform_->set_cursor_style(set->style);
  } else if (std::holds_alternative<CursorReset>(outcome.cursor)) {
    reset_cursor();
  }
  return {outcome.handled, outcome.propagation_stopped};
}

}  // namespace pembraui_core::core
