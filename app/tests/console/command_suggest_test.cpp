/*
 * Checks the completion list and the ghost text offered for a typed command line. Suggestions come
 * from a built-in command table, from the programs on the search path, or from options read out of
 * a program's own help output. Learning that help means running the program, so several tests
 * write small scripts into a temporary home and point PATH at them. A suggestion request starts
 * the learner and returns without its result, so a test asks once, waits for the learner, then
 * asks again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "completion_texts.hpp"
#include "console/command_specs.hpp"
#include "console/testing/learners.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::console {
namespace {

TEST(CommandSuggestions, TablePathRanksSubcommandsThenOptions) {
  auto list = command_suggestions("git");
  ASSERT_TRUE(list);
  // All 17 subcommands come before the options. An option with two names takes two items, so git's
  // two options fill the last three places.
  const std::vector<std::string> expected = {"status",   "commit", "add",    "push",  "pull",
                                             "checkout", "switch", "branch", "log",   "diff",
                                             "stash",    "merge",  "rebase", "reset", "clone",
                                             "fetch",    "tag",    "--help", "-v",    "--version"};
  EXPECT_EQ(item_texts(list), expected);
  EXPECT_EQ(list->title, "Commands");
  // An empty range at the end of "git": an accepted item goes in after the command word and
  // replaces nothing.
  EXPECT_EQ(list->replace_start, 3u);
  EXPECT_EQ(list->replace_end, 3u);
  EXPECT_EQ(item_texts(command_suggestions("git ")), expected);
}

TEST(CommandSuggestions, CasesOfTheWordBeingTyped) {
  struct Case {
    const char* text;
    std::vector<std::string> items;  // empty: no list at all
    // What is left of the first item once the typed part is taken off: "git st" puts "status"
    // first, which leaves "atus".
    std::optional<std::string> ghost;
  };
  // After "-m" a message is due, so there is no list with or without the blank. An option already
  // typed is not offered again: after "-a" the list leaves out -a but still has --all.
  const Case cases[] = {
      {"git st", {"status", "stash"}, "atus"},
      {"git frobnicate ", {}, std::nullopt},
      {"git commit -m ", {}, std::nullopt},
      {"git commit -m", {}, std::nullopt},
      {"git stash p", {"pop", "push"}, "op"},
      {"ps ", {"aux", "-ef", "-a", "-u", "-x"}, "aux"},
      {"ps a", {}, std::nullopt},
      {"cd", {}, std::nullopt},
      {"cd ", {}, std::nullopt},
      {"git commit --a", {"--all", "--amend"}, "ll"},
      {"git commit -a -", {"-m", "--message", "--all", "--amend", "--no-edit"}, "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = command_suggestions(c.text);
    // Checked apart from the texts because item_texts gives the same empty vector for no list and
    // for a list without items.
    EXPECT_EQ(list.has_value(), !c.items.empty());
    EXPECT_EQ(item_texts(list), c.items);
    EXPECT_EQ(command_ghost_suffix(c.text), c.ghost);
  }
  // Without a trailing blank the ghost brings its own, so that accepting it starts a new word.
  EXPECT_EQ(command_ghost_suffix("git"), " status");
  EXPECT_EQ(command_ghost_suffix("git "), "status");
}

TEST(CommandSuggestions, FirstWordPrefixThenFuzzy) {
  auto prefix = command_suggestions("  gi");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->items.front().text, "git");
  // The two leading blanks stay in place; just the typed "gi", characters 2 to 4, is replaced.
  EXPECT_EQ(prefix->replace_start, 2u);
  EXPECT_EQ(prefix->replace_end, 4u);

  auto fuzzy = command_suggestions("dkr");
  ASSERT_TRUE(fuzzy);
  // The letters d, k and r occur in that order in "docker", though it does not start with them.
  EXPECT_EQ(fuzzy->items.front().kind, MatchKind::Fuzzy);
  EXPECT_EQ(fuzzy->items.front().text, "docker");
  // A ghost can only continue what is typed, and "docker" does not continue "dkr".
  EXPECT_EQ(command_ghost_suffix("dkr"), std::nullopt);
}

TEST(CommandSuggestions, SearchPathSetHoldsFilesOnly) {
  kelmora_common::testing::TempHome home;
  auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin / "subdir");
  std::ofstream(bin / "mytool.exe") << "";
  // The missing folder stands first to show that it does not stop the scan. The subfolder is left
  // out, while the file is listed under its full name although it was created without an execute
  // bit.
  auto names = collect_path_commands((home.root() / "missing").string() + ":" + bin.string());
  EXPECT_EQ(names, (std::set<std::string, std::less<>>{"mytool.exe"}));
}

TEST(CommandSuggestions, ParsesHelpTextSections) {
  const char* help =
      "Usage: tool [OPTIONS] <COMMAND>\n"
      "\n"
      "Commands:\n"
      "  build      Compile the project\n"
      "  run, r     Run it\n"
      "  -x, --extra   Extra inside commands\n"
      "    Nested:\n"
      "  deploy     Ship it\n"
      "Options:\r\n"
      "  -v, --verbose   Print more\n"
      "  -q\n"
      "  --color,\n"
      "  stray      Not a command here\n";
  // The indented "Nested:" does not end the commands section, so "deploy" still counts, while
  // "run, r" is left out. An option is picked up inside that section too, under its long name when
  // it has one. The heading ending in a carriage return is still recognised, and the comma after
  // "--color" is dropped.
  auto spec = parse_help_text(help);
  EXPECT_EQ(spec.state, LearnedSpec::State::Learned);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(spec.subcommands, (Pairs{{"build", "Compile the project"}, {"deploy", "Ship it"}}));
  EXPECT_EQ(spec.options, (Pairs{{"--extra", "Extra inside commands"},
                                 {"--verbose", "Print more"},
                                 {"-q", ""},
                                 {"--color", ""}}));
}

TEST(CommandTable, RowsHaveTheirShape) {
  const auto& table = command_specs();
  // The row count and both ends of the table are pinned here, so adding or removing a row means
  // changing this number too.
  ASSERT_EQ(table.size(), 212u);
  EXPECT_EQ(table.front().name, "git");
  EXPECT_EQ(table[1].name, "gh");
  EXPECT_EQ(table.back().name, "ssh-keygen");
  struct Case {
    const char* name;
    float weight;
    std::size_t subcommands;
    std::size_t options;
  } cases[] = {
      {"git", 100, 17, 2},  {"gh", 95, 4, 0},          {"cargo", 100, 12, 1},
      {"npm", 100, 12, 0},  {"docker", 100, 16, 0},    {"kubectl", 100, 11, 3},
      {"aws", 100, 15, 4},  {"terraform", 100, 12, 0}, {"python", 90, 0, 3},
      {"ls", 95, 0, 8},     {"cd", 95, 0, 0},          {"export", 75, 0, 0},
      {"l", 72, 0, 6},      {"c", 72, 8, 0},           {"k", 95, 16, 2},
      {"strace", 55, 0, 0}, {"./gradlew", 85, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* spec = find_top_level_spec(c.name);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->weight, c.weight);
    EXPECT_EQ(spec->subcommands.size(), c.subcommands);
    EXPECT_EQ(spec->options.size(), c.options);
  }
  for (const auto& spec : table) {
    SCOPED_TRACE(spec.name);
    EXPECT_GE(spec.weight, 55);
    EXPECT_LE(spec.weight, 100);
    EXPECT_FALSE(spec.description.empty());
  }
  EXPECT_EQ(find_top_level_spec("git")->options[0].names,
            (std::vector<std::string>{"-v", "--version"}));
  // Lookup takes the whole name: "gitk" must not fall back to the row for "git".
  EXPECT_EQ(find_top_level_spec("gitk"), nullptr);
  EXPECT_EQ(item_texts(command_suggestions("docker compose u")), (std::vector<std::string>{"up"}));
}

// The stream is a temporary that closes at the end of its statement, so the script is complete on
// disk before it becomes executable.
void write_script(const std::filesystem::path& path, const char* body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(CommandSuggestions, LearnsFromHelpOutputWithFallbackAndTimeout) {
  kelmora_common::testing::TempHome home;
  auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  write_script(bin / "onlyh",
               "if [ \"$1\" = -h ]; then printf 'Options:\\n  --deep   Go deep\\n'; fi\n");
  // With exec the sleep takes the shell's place, so ending the started process ends the sleep as
  // well and leaves no child holding the output pipes open.
  write_script(bin / "hangs", "exec /bin/sleep 30\n");
  // Answers -h at once but hangs on --help, which takes the whole time limit.
  write_script(bin / "slowhelp",
               "if [ \"$1\" = -h ]; then printf 'Options:\\n  --x   X\\n'; exit 0; fi\n"
               "exec /bin/sleep 30\n");
  // Help split over both streams is read as one text, standard output first.
  write_script(bin / "split", "printf 'Options:\\n  --out   O\\n'; printf '  --err   E\\n' >&2\n");
  // Standard error filled far past a pipe's size before anything reaches standard
  // output: both are drained at once, so the program never stalls.
  write_script(bin / "floods",
               "head -c 600000 /dev/zero | tr '\\0' e >&2; printf 'Options:\\n  --late   L\\n'\n");
  // Help followed by endless output: standard output is read up to its limit, then the
  // program is ended and what came is read.
  write_script(bin / "endless", "printf 'Options:\\n  --first   F\\n'; exec /usr/bin/yes\n");
  std::ofstream(bin / "noexec") << "#!/bin/sh\necho '--x  y'\n";
  // The value is copied before setenv runs, because changing the variable may invalidate the
  // pointer that getenv returned.
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  // A relative entry comes first to show that it does not keep the scripts in the absolute folder
  // after it from being found.
  setenv("PATH", ("relative:" + bin.string()).c_str(), 1);

  // This script prints nothing for --help, so the option can only come from a further run with -h.
  auto deep = learn_command_spec("onlyh");
  EXPECT_EQ(deep.state, LearnedSpec::State::Learned);
  ASSERT_EQ(deep.options.size(), 1u);
  EXPECT_EQ(deep.options[0].first, "--deep");
  EXPECT_EQ(learn_command_spec("hangs", std::chrono::milliseconds(200)).state,
            LearnedSpec::State::Failed);
  // Failed although -h would answer: a --help that runs out of time does not get the second try
  // that an empty one gets.
  EXPECT_EQ(learn_command_spec("slowhelp", std::chrono::milliseconds(200)).state,
            LearnedSpec::State::Failed);
  EXPECT_EQ(learn_command_spec("noexec").state, LearnedSpec::State::Failed);
  auto split = learn_command_spec("split");
  ASSERT_EQ(split.options.size(), 2u);
  EXPECT_EQ(split.options[0].first, "--out");
  EXPECT_EQ(split.options[1].first, "--err");
  auto floods = learn_command_spec("floods", std::chrono::seconds(20));
  ASSERT_EQ(floods.state, LearnedSpec::State::Learned);
  ASSERT_FALSE(floods.options.empty());
  EXPECT_EQ(floods.options[0].first, "--late");
  auto endless = learn_command_spec("endless", std::chrono::seconds(20));
  ASSERT_EQ(endless.state, LearnedSpec::State::Learned);
  ASSERT_FALSE(endless.options.empty());
  EXPECT_EQ(endless.options[0].first, "--first");
  setenv("PATH", saved.c_str(), 1);
}

TEST(CommandSuggestions, LearnedPathOffersHelpOptionsOnceLearned) {
  ASSERT_TRUE(is_path_command("sha256sum"));
  // Nothing is learned yet, so there is no list, but this request starts the learner that the next
  // step waits for. Without it the wait would have nothing to wait on.
  EXPECT_FALSE(command_suggestions("sha256sum --b"));
  ASSERT_TRUE(wait_until_learned("sha256sum", std::chrono::seconds(20)));
  auto list = command_suggestions("sha256sum --b");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title, "sha256sum —");
  EXPECT_EQ(list->items.front().text, "--binary");
  EXPECT_EQ(list->items.front().score, 50);
}

// Shutdown must not wait on a learner stuck in a program's help: stopping kills the
// program at once (well before its three-second time-out) and starts no more learners.
// Stopping is for good, so it runs in a process of its own.
TEST(CommandLearnersDeathTest, StoppingEndsRunningLearnersAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kelmora_common::testing::TempHome home;
  auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  write_script(bin / "slowhelp", "exec /bin/sleep 30\n");
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  EXPECT_EXIT(
      {
        EXPECT_FALSE(command_suggestions("slowhelp --x"));
        stop_command_learners();
        const bool ended = wait_until_learned("slowhelp", std::chrono::seconds(2));
        const auto spec = learned_spec("slowhelp");
        EXPECT_FALSE(command_suggestions("sha256sum --b"));
        const bool none_started = !learned_spec("sha256sum");
        std::exit(ended && spec && spec->state == LearnedSpec::State::Failed && none_started ? 0
                                                                                             : 1);
      },
      ::testing::ExitedWithCode(0), "");
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kelmora::console
