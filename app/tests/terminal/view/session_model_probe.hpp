/*
 * Runs a session model inside a headless application and appends a copy of each event it emits to
 * a list tests can read; a second model, holding a dummy int, does the listening.
 */
#pragma once

// A pane's session model in a headless application, with every event it emits recorded.

#include <vector>

#include "app_fixture.hpp"
#include "kelmora/terminal/view/session/session_model.hpp"

namespace kelmora::terminal::view::testing {

class SessionModelProbe {
 public:
  explicit SessionModelProbe(model::SessionHandle session) : session_(std::move(session)) {
    app_.loop().app().update([&](pembraui_core::core::AppContext& cx) {
      handle_ =
          cx.add_model<TerminalSessionModel>([&](auto&) { return TerminalSessionModel(session_); });
      observer_ = cx.add_model<int>([&](auto& mcx) {
        // The callback keeps this probe's address, so the probe must not be moved or copied.
        mcx.subscribe_to_model(handle_,
                               [this](int&, const auto&, const model::SessionEvent& e, auto&) {
                                 events.push_back(e);
                               });
        return 0;
      });
    });
  }

  // One update of the model.
  template <typename F>
  void update(F&& f) {
    app_.loop().app().update([&](pembraui_core::core::AppContext& cx) {
      cx.update_model(handle_, [&](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
        f(m, mcx);
      });
    });
  }

  // Never cleared here: if it holds 3 events before an update, new ones start at index 3.
  std::vector<model::SessionEvent> events;

 private:
  // Declared first, so it is destroyed last, after both handles.
  HeadlessApp app_;
  model::SessionHandle session_;
  pembraui_core::core::ModelHandle<TerminalSessionModel> handle_;
  pembraui_core::core::ModelHandle<int> observer_;
};

}  // namespace kelmora::terminal::view::testing
