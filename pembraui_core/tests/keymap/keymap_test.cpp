// Context predicates and keystroke matching with its precedence rules, alone and through
// the runtime's keystroke dispatch.

#include <gtest/gtest.h>

#include "../support.hpp"
#include "pembraui_core/keymap/keymap.hpp"

namespace pembraui_core::keymap {
namespace {

using P = ContextPredicate;

// Checks how a `Keymap` turns keystrokes into actions, first on its own and then through windows
// and views. Bindings join a trigger, an action and a context predicate; pushing a keystroke for a
// view gives no match, a pending chord or a complete match with its action. Most tests bind
// actions that are only names, so a result can be compared as text. Pending chords live in the
// keymap, one per view, which makes the order of binding and pressing matter. The runtime tests
// look instead for lines that the handling view writes to the shared log.
struct Named {
  std::string name;
  std::string debug_text() const { return name; }
};

KeymapContext context_of(std::set<std::string> ids,
                         std::map<std::string, std::string> values = {}) {
  return KeymapContext{std::move(ids), std::move(values)};
}

// The parse result is dereferenced unchecked, so `text` must be one valid keystroke, not a chord.
Keystroke key(std::string_view text) {
  return *parse_keystroke(text);
}

// The action is read only for a complete match, and it must hold a `Named`, because the pointer
// from `get` is dereferenced at once.
std::string matched_name(const Keymap::MatchResult& result) {
  if (result.kind == Keymap::MatchKind::None) return "<none>";
  if (result.kind == Keymap::MatchKind::Pending) return "<pending>";
  return result.action->get<Named>()->name;
}

TEST(ContextPredicate, EvaluatesEachKind) {
  const auto cx = context_of({"TerminalView"}, {{"mode", "vim"}});
  struct Case {
    const char* what;
    P predicate;
    bool expected;
  };
  // A key missing from the context counts as different from every value: `equal` on it is false
  // and `not_equal` is true.
  const Case cases[] = {
      {"identifier present", P::identifier("TerminalView"), true},
      {"identifier absent", P::identifier("InputEditor"), false},
      {"equal", P::equal("mode", "vim"), true},
      {"equal other value", P::equal("mode", "emacs"), false},
      {"equal absent key", P::equal("theme", "dark"), false},
      {"not equal absent key", P::not_equal("theme", "dark"), true},
      {"not equal same value", P::not_equal("mode", "vim"), false},
      {"not of absent identifier", P::negate(P::identifier("InputEditor")), true},
      {"and", P::both(P::identifier("TerminalView"), P::equal("mode", "vim")), true},
      {"and false right", P::both(P::identifier("TerminalView"), P::constant(false)), false},
      {"or", P::either(P::constant(false), P::identifier("TerminalView")), true},
      {"constant", P::constant(false), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.predicate.eval(cx), c.expected) << c.what;

  const auto workspace = P::either(P::identifier("WorkspaceView"), P::identifier("TerminalView"));
  EXPECT_TRUE(workspace.eval(context_of({"WorkspaceView"})));
  EXPECT_TRUE(workspace.eval(context_of({"TerminalView"})));
  EXPECT_FALSE(workspace.eval(context_of({"InputEditor"})));
  // A copy is independent of the original tree.
  auto copy = workspace;
  // If the copy shared its nodes with `workspace`, this assignment could turn the check below
  // false.
  copy = P::constant(false);
  EXPECT_TRUE(workspace.eval(context_of({"WorkspaceView"})));
}

// Every test starts with an empty keymap. `bind` adds one binding per call, so the order of the
// calls is the order of precedence, the last being the newest.
class KeymapTest : public ::testing::Test {
 protected:
  // Adding bindings drops pending chords, so a test that types a chord has to bind everything
  // before its first key.
  void bind(std::string_view text, std::string name, P predicate = P::constant(true)) {
    std::vector<Binding> one;
    one.push_back(Binding::of(text, Named{std::move(name)}, std::move(predicate)));
    keymap.add_bindings(std::move(one));
  }
  // Not a plain query: the keymap remembers an unfinished chord for `view`, so the same key can
  // give another answer next time. Tests that do not care about views or contexts use view 1 and
  // an empty context.
  std::string press(std::string_view text, core::EntityId view = 1,
                    const KeymapContext& cx = KeymapContext{}) {
    return matched_name(keymap.push_keystroke(view, key(text), cx));
  }
  Keymap keymap;
};

TEST_F(KeymapTest, CompleteMatchBeatsALongerChordInEitherOrder) {
  for (bool chord_first : {true, false}) {
    Keymap fresh;
    // Starts each round without the bindings of the one before, so that only the order under test
    // differs.
    keymap = std::move(fresh);
    if (chord_first) bind("ctrl-k ctrl-s", "save all");
    bind("ctrl-k", "kill");
    if (!chord_first) bind("ctrl-k ctrl-s", "save all");
    // The short binding fires at once instead of waiting for a second key. While it applies, the
    // longer chord cannot be typed, whichever was added first.
    EXPECT_EQ(press("ctrl-k"), "kill") << chord_first;
    EXPECT_FALSE(keymap.has_pending(1));
  }
}

TEST_F(KeymapTest, ChordsStayPendingUntilCompletedOrBroken) {
  bind("ctrl-k ctrl-s", "save all");
  EXPECT_EQ(press("ctrl-k"), "<pending>");
  EXPECT_EQ(press("ctrl-s"), "save all");
  // Completing a chord clears it, so the same first key begins a new one.
  EXPECT_EQ(press("ctrl-k"), "<pending>");
  // A key that does not continue the chord ends it and is itself reported as no match.
  EXPECT_EQ(press("ctrl-x"), "<none>");
  EXPECT_FALSE(keymap.has_pending(1));
  // The broken chord's keys are forgotten: ctrl+s alone is nothing.
  EXPECT_EQ(press("ctrl-s"), "<none>");
}

TEST_F(KeymapTest, EachViewTypesItsOwnChord) {
  bind("ctrl-k ctrl-s", "save all");
  EXPECT_EQ(press("ctrl-k", 1), "<pending>");
  // View 2 has no first key of its own, so this matches nothing, and it leaves the chord in view 1
  // untouched.
  EXPECT_EQ(press("ctrl-s", 2), "<none>");
  EXPECT_EQ(press("ctrl-s", 1), "save all");
}

TEST_F(KeymapTest, AChangedContextStartsTheChordAfresh) {
  bind("ctrl-k ctrl-k", "double", P::constant(true));
  // The predicate is constantly true, so the binding applies in both contexts and only the change
  // of context can undo the chord.
  EXPECT_EQ(press("ctrl-k", 1, context_of({"A"})), "<pending>");
  // Another context: the first ctrl+k no longer counts, so this one is a new prefix.
  EXPECT_EQ(press("ctrl-k", 1, context_of({"B"})), "<pending>");
  // The context is the same as for the key before, so this one completes the chord.
  EXPECT_EQ(press("ctrl-k", 1, context_of({"B"})), "double");
}

TEST_F(KeymapTest, LaterBindingsWinAndPredicatesFilter) {
  bind("ctrl-t", "old");
  bind("ctrl-t", "new");
  bind("ctrl-t", "editor only", P::identifier("InputEditor"));
  // The newest binding is passed over because its predicate fails; of the two that remain, the
  // later one wins.
  EXPECT_EQ(press("ctrl-t", 1, context_of({"TerminalView"})), "new");
  EXPECT_EQ(press("ctrl-t", 1, context_of({"InputEditor"})), "editor only");
}

TEST_F(KeymapTest, KeystrokesCompareEveryFlagAndTheExactKey) {
  bind("ctrl-c", "copy");
  auto caps = key("ctrl-c");
  // Caps Lock is part of the comparison, so a binding for ctrl-c does not answer while it is on.
  caps.caps_lock = true;
  EXPECT_EQ(matched_name(keymap.push_keystroke(1, caps, {})), "<none>");
  // The key's letter case counts by itself, and on the next line the shift flag does, although
  // both involve the key C.
  EXPECT_EQ(press("ctrl-C"), "<none>");
  EXPECT_EQ(press("ctrl-shift-c"), "<none>");
  EXPECT_EQ(press("ctrl-c"), "copy");
}

TEST_F(KeymapTest, DisabledBindingsAreSkipped) {
  bind("ctrl-t", "always");
  auto binding = Binding::of("ctrl-t", Named{"never"}, P::constant(true));
  // `enabled` is asked at matching time. This binding is newer, yet while disabled it does not
  // hide the older one.
  binding.enabled = [] { return false; };
  std::vector<Binding> list;
  list.push_back(std::move(binding));
  keymap.add_bindings(std::move(list));
  EXPECT_EQ(press("ctrl-t"), "always");
}

TEST_F(KeymapTest, AddingBindingsCancelsEveryPendingChord) {
  bind("ctrl-k ctrl-s", "save all");
  EXPECT_EQ(press("ctrl-k", 1), "<pending>");
  EXPECT_EQ(press("ctrl-k", 2), "<pending>");
  // The new binding has nothing to do with the chords under way; the mere change of the list
  // cancels them, in both views.
  bind("ctrl-q", "quit");
  EXPECT_FALSE(keymap.has_pending(1));
  EXPECT_FALSE(keymap.has_pending(2));
  EXPECT_EQ(press("ctrl-s", 1), "<none>");
}

TEST_F(KeymapTest, StandardActionsRouteToTheNewestApplicableBinding) {
  std::vector<Binding> list;
  list.push_back(Binding::for_standard(StandardAction::Paste, Named{"paste"}, P::constant(true)));
  list.push_back(Binding::for_standard(StandardAction::Paste, Named{"editor paste"},
                                       P::identifier("InputEditor")));
  keymap.add_bindings(std::move(list));
  // Standard actions follow the same rule as keystrokes: the newest binding whose predicate holds
  // is chosen.
  auto found =
      keymap.binding_for_standard_action(StandardAction::Paste, context_of({"InputEditor"}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get<Named>()->name, "editor paste");
  // In an empty context the predicate of the newer binding fails, so the search goes on to the
  // older one.
  found = keymap.binding_for_standard_action(StandardAction::Paste, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get<Named>()->name, "paste");
  EXPECT_FALSE(keymap.binding_for_standard_action(StandardAction::Quit, {}));
  // A standard binding never answers a keystroke.
  EXPECT_EQ(press("ctrl-v"), "<none>");
}

TEST_F(KeymapTest, CustomTriggersResolveWhenAddedOrAreKeptAside) {
  // The resolver has to be in place before `add_bindings`, which is when triggers are turned into
  // keystrokes. Here tag 7 becomes alt-x and tag 8 stays unresolved.
  keymap.set_custom_trigger_resolver([](std::uint64_t tag) -> std::optional<Keystroke> {
    if (tag == 7) return key("alt-x");
    return std::nullopt;
  });
  std::vector<Binding> list;
  list.push_back(Binding::make(CustomTrigger{7},
                               std::make_shared<const AnyAction>(AnyAction::of(Named{"resolved"})),
                               P::constant(true)));
  list.push_back(Binding::make(CustomTrigger{8},
                               std::make_shared<const AnyAction>(AnyAction::of(Named{"kept"})),
                               P::constant(true)));
  // Read now, because the list is moved into the keymap on the next line.
  const auto kept_id = list[1].id;
  keymap.add_bindings(std::move(list));
  EXPECT_EQ(press("alt-x"), "resolved");
  // Only the binding for tag 8 is kept aside; the resolved one answers keystrokes like any other.
  ASSERT_EQ(keymap.custom_bindings().size(), 1u);
  EXPECT_EQ(keymap.custom_bindings()[0].id, kept_id);
  // `action` is a shared pointer, so this compares addresses: both lists refer to the same action
  // object.
  EXPECT_EQ(keymap.custom_bindings()[0].action, keymap.bindings()[1].action);
}

// A workspace-like action type for bindings dispatched through the runtime.
struct WorkspaceAction {
  enum class Kind : std::uint8_t { NewTab, CloseActive, OpenSettings };
  Kind kind = Kind::NewTab;
  // The views point to string literals, so they stay valid after the action is gone.
  std::string_view debug_text() const {
    switch (kind) {
      case Kind::NewTab:
        return "NewTab";
      case Kind::CloseActive:
        return "CloseActive";
      case Kind::OpenSettings:
        return "OpenSettings";
    }
    // Reached only with a value outside the enumerators, such as one cast from a number; the text
    // is then empty.
    return {};
  }
};

using core::testing::RuntimeTest;
using core::testing::TestView;

// A view that handles the workspace actions, named by its keymap identifier.
class WorkspaceLikeView final : public TestView {
 public:
  using Action = WorkspaceAction;
  using TestView::TestView;
  // The text has the form "TerminalView handles NewTab", which the tests below look for word for
  // word.
  void handle_action(const WorkspaceAction& action, core::ViewContext<WorkspaceLikeView>&) {
    log_->push_back(name_ + " handles " + std::string(action.debug_text()));
  }
};

TEST_F(RuntimeTest, ABindingMatchesInTheTerminalViewOfTheFocusedChain) {
  auto [window, root] = open_window("WorkspaceView");
  auto terminal = add_child<WorkspaceLikeView>(window, root.id(), "TerminalView");
  // Focus goes to this view, one level below the one that handles the action, so the keystroke has
  // to be matched further up the chain.
  auto inner = add_child(window, terminal.id(), "Inner");
  app().update([&](core::AppContext& cx) {
    std::vector<Binding> list;
    list.push_back(
        Binding::of("cmdorctrl-t", WorkspaceAction{WorkspaceAction::Kind::NewTab},
                    P::either(P::identifier("WorkspaceView"), P::identifier("TerminalView"))));
    app_keymap(cx).add_bindings(std::move(list));
    cx.focus_view(window, inner.id());
  });
  // Lets the effects of the focus change finish before the log is cleared, so that later entries
  // come from the key alone.
  loop->run_until_idle();
  log->clear();
  EXPECT_TRUE(loop->send_event(window, core::KeyDown{key("ctrl-t"), "", {}, false}));
  EXPECT_THAT(*log, ::testing::Contains("TerminalView handles NewTab"));
}

TEST_F(RuntimeTest, ChordsAndStandardBindingsThroughTheRuntime) {
  auto [window, root] = open_window("WorkspaceView");
  auto terminal = add_child<WorkspaceLikeView>(window, root.id(), "TerminalView");
  app().update([&](core::AppContext& cx) {
    std::vector<Binding> list;
    list.push_back(Binding::of("ctrl-k ctrl-s",
                               WorkspaceAction{WorkspaceAction::Kind::OpenSettings},
                               P::identifier("TerminalView")));
    list.push_back(Binding::for_standard(StandardAction::Close,
                                         WorkspaceAction{WorkspaceAction::Kind::CloseActive},
                                         P::identifier("TerminalView")));
    app_keymap(cx).add_bindings(std::move(list));
    cx.focus_view(window, terminal.id());
  });
  loop->run_until_idle();
  log->clear();
  // The first key only starts the chord, so no action may reach the view yet.
  loop->send_event(window, core::KeyDown{key("ctrl-k"), "", {}, false});
  EXPECT_THAT(*log, ::testing::Not(::testing::Contains("TerminalView handles OpenSettings")));
  // The chord survives between two separate window events, because the pending state is kept in
  // the app's keymap.
  loop->send_event(window, core::KeyDown{key("ctrl-s"), "", {}, false});
  EXPECT_THAT(*log, ::testing::Contains("TerminalView handles OpenSettings"));
  log->clear();
  app().update([&](core::AppContext& cx) {
    // A standard action needs no keystroke: the chain of the focused view is collected and the
    // action is looked up along it.
    auto chain = cx.collect_responder_chain(window);
    cx.dispatch_standard_action_in_chain(StandardAction::Close, window, chain);
  });
  EXPECT_THAT(*log, ::testing::Contains("TerminalView handles CloseActive"));
}

}  // namespace
}  // namespace pembraui_core::keymap
