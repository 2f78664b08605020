// Context predicates evaluated under negation: every combination of two identifiers
// against the boolean formula the tree stands for.

#include <gtest/gtest.h>

#include <functional>

#include "pembraui_core/keymap/keymap.hpp"

namespace pembraui_core::keymap {
namespace {

using P = ContextPredicate;

// The mode is "vim" in each context built here, so mode=vim counts as true and mode!=vim as false
// in the formulas below.
KeymapContext with(bool a, bool b) {
  KeymapContext cx;
  if (a) cx.identifiers.insert("a");
  if (b) cx.identifiers.insert("b");
  cx.values["mode"] = "vim";
  return cx;
}

TEST(ContextPredicateNegation, TreesAgreeWithTheirFormulaForEveryContext) {
  struct Case {
    const char* what;
    std::function<P()> make;
    // Plain boolean logic over whether a and b are present, worked out apart from the predicate
    // tree so that the two can disagree.
    std::function<bool(bool, bool)> formula;
  };
  const auto a = [] { return P::identifier("a"); };
  const auto b = [] { return P::identifier("b"); };
  // Terms on mode are folded into the formulas. In "not (a and mode!=vim)" the second term is
  // false, so the conjunction is false whatever a is and the negation is true for all four
  // contexts.
  const Case cases[] = {
      {"not (a and b)", [&] { return P::negate(P::both(a(), b())); },
       [](bool x, bool y) { return !(x && y); }},
      {"not (a or b)", [&] { return P::negate(P::either(a(), b())); },
       [](bool x, bool y) { return !(x || y); }},
      {"not not a", [&] { return P::negate(P::negate(a())); }, [](bool x, bool) { return x; }},
      {"not (not a and b)", [&] { return P::negate(P::both(P::negate(a()), b())); },
       [](bool x, bool y) { return !(!x && y); }},
      {"a or not b", [&] { return P::either(a(), P::negate(b())); },
       [](bool x, bool y) { return x || !y; }},
      {"not (a or (b and mode=vim))",
       [&] { return P::negate(P::either(a(), P::both(b(), P::equal("mode", "vim")))); },
       [](bool x, bool y) { return !(x || y); }},
      {"not (a and mode!=vim)",
       [&] { return P::negate(P::both(a(), P::not_equal("mode", "vim"))); },
       [](bool, bool) { return true; }},
      {"not constant false or a", [&] { return P::either(P::negate(P::constant(false)), a()); },
       [](bool, bool) { return true; }},
  };
  for (const auto& c : cases) {
    // Built once and evaluated for all four contexts, so eval must not depend on earlier calls.
    const P predicate = c.make();
    for (bool x : {false, true}) {
      for (bool y : {false, true}) {
        EXPECT_EQ(predicate.eval(with(x, y)), c.formula(x, y))
            << c.what << " with a=" << x << " b=" << y;
      }
    }
  }
}

TEST(ContextPredicateNegation, ComparisonsOnAMissingKeyAndExactBytes) {
  const KeymapContext empty;
  // A missing key equals no value, so equal is false and not_equal true. Negating not_equal must
  // then give false, the same answer as equal, rather than treat the missing key as a special
  // case.
  EXPECT_FALSE(P::equal("k", "v").eval(empty));
  EXPECT_TRUE(P::not_equal("k", "v").eval(empty));
  EXPECT_FALSE(P::negate(P::not_equal("k", "v")).eval(empty));
  EXPECT_FALSE(P::identifier("a").eval(empty));
  KeymapContext cx;
  // Differs from "vim" only in the case of its first letter, and "Vi" is its prefix, so one stored
  // value serves both checks.
  cx.values["k"] = "Vim";
  EXPECT_FALSE(P::equal("k", "vim").eval(cx)) << "no case folding";
  EXPECT_FALSE(P::equal("k", "Vi").eval(cx)) << "a prefix is not equal";
  EXPECT_TRUE(P::not_equal("k", "vim").eval(cx));
}

}  // namespace
}  // namespace pembraui_core::keymap
