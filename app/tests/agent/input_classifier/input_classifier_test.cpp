/*
 * Sorts typed text into shell commands and agent requests, and pins the result at two levels.
 * classify_input yields a mode and takes the current mode from the context into account, while
 * classify_text yields a verdict that the tests compare as a whole. The context also carries the
 * conversation flag, the recent history and callbacks that recognise command words. One test fills
 * those callbacks from real shells started with a temporary home, so it depends on the shells
 * installed on the machine. The last tests call the small text predicates directly.
 */
#include "kelmora/agent/input_classifier/input_classifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "console/shell_aliases.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace ic = kelmora::agent::input_classifier;
using ic::ClassifierContext;
using ic::ClassifierVerdict;

struct Case {
  const char* text;
  int mode;
  int expected;
};

TEST(InputClassifierTest, ClassifiesInputWithHysteresis) {
  // Apart from the blank and the frobnicate rows, each row starts in the mode opposite to the
  // expected one, so a classifier that merely kept the current mode would fail it. Blank text
  // gives kUndecided, not the current mode.
  const Case cases[] = {
      {"   ", ic::kShell, ic::kUndecided},
      {"", ic::kAgent, ic::kUndecided},
      {"ls", ic::kAgent, ic::kShell},
      {"explain why the build fails", ic::kShell, ic::kAgent},
      {"expl", ic::kShell, ic::kAgent},
      {"gi", ic::kShell, ic::kAgent},
      {"claude", ic::kAgent, ic::kShell},
      {"claude what is this", ic::kAgent, ic::kShell},
      {"git status", ic::kAgent, ic::kShell},
      {"cat foo.txt | grep bar", ic::kAgent, ic::kShell},
      {"./build.sh", ic::kAgent, ic::kShell},
      {"# comment", ic::kAgent, ic::kShell},
      {"!sudo", ic::kAgent, ic::kShell},
      {"make the tests pass again please", ic::kShell, ic::kAgent},
      {"make -j4 all", ic::kAgent, ic::kShell},
      {"I think the parser is broken", ic::kShell, ic::kAgent},
      {"FOO=1 cargo build", ic::kAgent, ic::kShell},
      {"don't touch it", ic::kShell, ic::kAgent},
      {"is it done?", ic::kShell, ic::kAgent},
      // A bare unknown identifier is weak shell evidence: it does not leave agent mode.
      {"frobnicate", ic::kAgent, ic::kAgent},
      {"frobnicate", ic::kShell, ic::kShell},
      // Still typing "th": the text without the last word already reads as a request.
      {"explain the th", ic::kShell, ic::kAgent},
      // Ideographic spaces part words too, so the text before the word being typed counts.
      {"frob\u3000the\u3000--x", ic::kShell, ic::kAgent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new context for each row keeps one row's mode from reaching the next. History and
    // callbacks stay at their defaults, so these rows rest on the text and the mode alone.
    ClassifierContext context;
    context.current_mode = c.mode;
    EXPECT_EQ(ic::classify_input(c.text, context), c.expected);
  }
}

TEST(InputClassifierTest, ReplyWordsCountOnlyInAConversation) {
  ClassifierContext context;
  EXPECT_FALSE(ic::classify_text("yes", context).is_agent);
  context.agent_conversation_active = true;
  EXPECT_EQ(ic::classify_text("yes", context), (ClassifierVerdict{true, 2}));
  EXPECT_EQ(ic::classify_text("Looks Good", context), (ClassifierVerdict{true, 2}));
}

TEST(InputClassifierTest, RecentHistoryIsShellUpToThirtyEntries) {
  ClassifierContext context;
  context.history = {"givemeaname --flag"};
  // One entry plus these 29 makes 30. The oldest is the sole entry that begins with "gi", so the
  // shell verdict below depends on it. The 14 empty entries count towards the limit: without them
  // the list would hold 16, and 17 after "pwd", and the next verdict would not change.
  for (int i = 0; i < 29; ++i) context.history.push_back(i % 2 ? "" : "ls -la");
  EXPECT_EQ(ic::classify_text("gi", context), (ClassifierVerdict{false, 2}));
  context.history.push_back("pwd");
  // With "pwd" there are 31 entries, so the match with the oldest one no longer counts and "gi"
  // reads as agent text again.
  EXPECT_EQ(ic::classify_text("gi", context), (ClassifierVerdict{true, 1}));
  EXPECT_FALSE(ic::matches_recent_history("pwd -p", {"pwd"}));
  EXPECT_TRUE(ic::matches_recent_history("pwd p", {"pwd"}));
}

TEST(InputClassifierTest, CommandTablesComeFromTheSuggestions) {
  ClassifierContext context;
  // This callback knows only the lower-case "mycli", yet "MyCli deploy" must match, so the word
  // has to be lowered before the builtin lookup. The is_known_command lookup sees the word as
  // typed, which is why "Exact" matches and "exact" does not.
  context.is_builtin_command = [](std::string_view w) { return w == "mycli"; };
  context.is_known_command = [](std::string_view w) { return w == "Exact"; };
  EXPECT_EQ(ic::classify_text("MyCli deploy", context), (ClassifierVerdict{false, 2}));
  EXPECT_EQ(ic::classify_text("Exact deploy", context), (ClassifierVerdict{false, 2}));
  EXPECT_NE(ic::classify_text("exact deploy", context), (ClassifierVerdict{false, 2}));
}

// Each real shell with the user's start-up file defining an alias and a function. The
// shell's own words, its user's aliases and functions and the programs on PATH are
// commands even in agent mode, and sentences that begin with one still go to the agent.
TEST(InputClassifierTest, WordsOfTheRealShellsAreCommands) {
  struct Shell {
    const char* program;
    const char* rc;  // under the home folder, or the config folder for fish
    const char* rc_text;
    std::vector<const char*> own_commands;  // builtins and keywords of that shell
  };
  const Shell shells[] = {
      {"/bin/bash",
       "home/.bashrc",
       "alias gco='git checkout'\nmyfn() { :; }\n",
       {"shopt -s globstar", "compgen -c"}},
      {"/usr/bin/zsh",
       "home/.zshrc",
       "alias gco='git checkout'\nmyfn() { :; }\n",
       {"setopt extendedglob", "print -l a b"}},
      {"/usr/bin/fish",
       "config/fish/config.fish",
       "alias gco 'git checkout'\nfunction myfn\nend\n",
       {"cd /tmp; and pwd", "string match -q x y", "set -l x 1; or echo no"}},
  };
  const char* requests[] = {
      "help me fix the build",
      "which file is the entry point?",
      "echo is not printing colours, why?",
      "find the biggest files in this folder",
      "cd into the folder where the tests are",
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.program);
    kelmora_common::testing::TempHome home;
    const auto rc = home.root() / shell.rc;
    std::filesystem::create_directories(rc.parent_path());
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before load_shell_words starts. The folders are made first because ofstream does not create
    // them.
    std::ofstream(rc) << shell.rc_text;
    const auto words = std::make_shared<const kelmora::console::ShellWords>(
        kelmora::console::load_shell_words({shell.program}));
    // Without the alias and the function the checks below would say nothing about the start-up
    // file, so the test stops here, and the remaining shells are not tried either.
    ASSERT_TRUE(words->contains("gco") && words->contains("myfn")) << words->size() << " words";

    ClassifierContext context;
    // The lambda holds its own shared pointer, so the word list lives as long as the callback
    // does. Names that the shell does not list itself, such as installed programs, are looked up
    // on PATH.
    context.is_shell_command = [words](std::string_view w) {
      return words->contains(w) || kelmora_common::find_program_on_path(w).has_value();
    };
    std::vector<const char*> commands = {"gco main", "myfn", "dpkg-query -W bash"};
    commands.insert(commands.end(), shell.own_commands.begin(), shell.own_commands.end());
    for (const char* text : commands) {
      SCOPED_TRACE(text);
      // The mode is set against the expected answer before each call, here and in the loop below,
      // so that the text itself has to bring about the switch.
      context.current_mode = ic::kAgent;
      EXPECT_EQ(ic::classify_input(text, context), ic::kShell);
    }
    for (const char* text : requests) {
      SCOPED_TRACE(text);
      context.current_mode = ic::kShell;
      EXPECT_EQ(ic::classify_input(text, context), ic::kAgent);
    }
  }
}

TEST(InputClassifierTest, SmallTests) {
  EXPECT_TRUE(ic::has_shell_syntax("a && b"));
  EXPECT_TRUE(ic::has_shell_syntax("run --fast"));
  EXPECT_TRUE(ic::has_shell_syntax("/usr/bin/env"));
  // A slash followed by a space is not a path, unlike "/usr/bin/env" above.
  EXPECT_FALSE(ic::has_shell_syntax("/ root"));
  // Neither a pipe inside double quotes nor a $(x) substitution counts as shell syntax here.
  EXPECT_FALSE(ic::has_shell_syntax("echo \"a|b\" $(x)"));
  EXPECT_TRUE(ic::is_identifier_like("über-tool_1.2/~x"));
  EXPECT_FALSE(ic::is_identifier_like("a:b"));
  EXPECT_FALSE(ic::is_identifier_like(""));
}

TEST(InputClassifierTest, Conversational) {
  // The rule is more than a word limit. "hi there friend" passes and "hi one two three" fails with
  // one word more, but "hello fix" fails with two words and "thank you so much" passes with four.
  const std::pair<const char*, bool> cases[] = {
      {"thanks!", true},
      {"Good morning", true},
      {"hi there friend", true},
      {"hi can you", false},
      {"hi one two three", false},
      {"hello fix", false},
      {"thank you so much", true},
      {"hello hello hello hello hello hello", false},
      {"please refactor the parser", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ic::is_conversational(text), expected);
  }
}

}  // namespace
