#pragma once

// The interface of views and the untyped context their hooks receive.

#include <optional>
#include <string_view>

#include "pembraui_core/core/action.hpp"
#include "pembraui_core/core/ids.hpp"
#include "pembraui_core/core/presenter.hpp"

namespace pembraui_core::core {

class AppContext;

// The application context seen from one view: the view's window and id. Typed
// views get a ViewContext<V>, which derives from it.
class ViewContextBase {
 public:
  ViewContextBase(AppContext& app, WindowId window, EntityId view)
      : app_(app), window_(window), view_(view) {}
  AppContext& app() const { return app_; }
  WindowId window_id() const { return window_; }
  EntityId view_id() const { return view_; }

  // Marks the view for rendering (queued; repeated calls queue repeated marks).
  void notify();

 private:
  AppContext& app_;
  WindowId window_;
  EntityId view_;
};

// A view: owned by its window in the application context, built by a constructor
// that receives its context, and released when its last counted handle is dropped.
// Views have no release hook; what must happen when one goes happens in its
// destructor.
class View {
 public:
  virtual ~View() = default;
  // The view type's name ("RootView", "WorkspaceView").
  virtual std::string_view ui_name() const = 0;
  // The view's root element; null renders nothing.
  virtual ElementBox render(ViewContextBase& cx) = 0;
  // `descendant` is none when this view itself gains or loses focus, else the id of
  // the descendant that did.
  virtual void on_focus(std::optional<EntityId> /*descendant*/, ViewContextBase& /*cx*/) {}
  virtual void on_blur(std::optional<EntityId> /*descendant*/, ViewContextBase& /*cx*/) {}
  virtual KeymapContext keymap_context(const AppContext& /*app*/) const {
    KeymapContext context;
    context.identifiers.emplace(ui_name());
    return context;
  }
  // Called for every view of a closing window.
  virtual void on_window_closed(ViewContextBase& /*cx*/) {}
  // Called along the focused chain after an input event was handled.
  virtual void after_input_handled(ViewContextBase& /*cx*/) {}
};

}  // namespace pembraui_core::core
