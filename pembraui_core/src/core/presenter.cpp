#include "pembraui_core/core/presenter.hpp"

#include <algorithm>
#include <mutex>

#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/fallback_fonts.hpp"

namespace pembraui_core::core {

void require_fallback_font_source_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    kelmora_common::log_warn("pembraui_core::core::app",
                             "No fallback_font_source_provider registered; cannot load fallback "
                             "fonts");
  });
}

bool EventContext::dispatch_to_view(EntityId view, const Event& event, AppContext& app) {
  auto node = trees_.extract(view);
  if (node.empty()) return false;
  stack_.push_back(view);
  bool handled = node.mapped()->dispatch_event(event, *this, app);
  stack_.pop_back();
  trees_.insert_or_assign(view, std::move(node.mapped()));
  return handled;
}

void EventContext::dispatch_named_action(EntityId view, std::string name, AnyBox argument) {
  outcome_.actions.push_back(
      {view, NamedActionRequest{std::move(name), std::make_shared<AnyBox>(std::move(argument))}});
}

void Presenter::render_views(WindowInvalidation invalidation, AppContext& app) {
  for (EntityId view : invalidation.updated) {
    if (invalidation.removed.contains(view)) continue;
    auto tree = app.render_view(window_, view);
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

std::shared_ptr<Scene> Presenter::present(Vector2F, float scale_factor,
                                          std::optional<std::uint32_t>, AppContext&) {
  // Fonts come only from the platform's store here: there is no fallback source.
  require_fallback_font_source_provider();
  auto scene = std::make_shared<Scene>();
  scene->scale_factor = scale_factor;
  last_scene_ = scene;
  return scene;
}

DispatchOutcome Presenter::dispatch_event(const Event& event, AppContext& app) {
  Event scaled = scale_event_position(event, app.ui_zoom());
  EventContext cx(trees_);
  bool handled = false;
  if (auto root = app.root_view_id(window_)) handled = cx.dispatch_to_view(*root, scaled, app);
  DispatchOutcome outcome = cx.take_outcome();
  outcome.handled = handled;
  return outcome;
}

std::vector<EntityId> Presenter::responder_chain(EntityId view) const {
  std::vector<EntityId> chain{view};
  for (auto it = parents_.find(view); it != parents_.end(); it = parents_.find(it->second)) {
    chain.push_back(it->second);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::optional<RectF> Presenter::element_position(const std::string& position_id) const {
  auto it = positions_.find(position_id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pembraui_core::core
