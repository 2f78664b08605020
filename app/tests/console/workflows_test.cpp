/*
 * Follows a workflow from its file to a command being filled in. Text is parsed into Workflow
 * values, load_workflows joins the built-in, user and project lists in that order, and
 * fill_workflow puts defaults in for placeholders and records where each argument lies. From then
 * on follow_argument_edit keeps command and ranges in step with typing, so each call depends on
 * the state the previous one left in the fill. Tests that look up user files create a temporary
 * home first.
 */
#include "console/workflows.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora::console {
namespace {

using kelmora_common::testing::write_text_file;

// A rejected text leaves the vector without entries, and that is how the tests recognise it.
// Starting from a fresh vector makes the size count this text alone.
std::vector<Workflow> parse(const char* text) {
  std::vector<Workflow> out;
  parse_workflow_file(text, out);
  return out;
}

// Used twice: parsed directly, and written as the user's mine.yaml, where its two records count
// towards the size of the loaded list.
constexpr const char* kTwoRecords = R"(
- name: First
  command: echo one
  tags: [a]
  shells: [bash]
- name: Second
  description: ~
  command: "echo {{word}}"
  arguments:
    - name: word
      default: null
      values: [a, b]
)";

TEST(WorkflowFiles, AFileNestedTooDeepIsSkipped) {
  // The brackets balance, so it is the depth of 200,000 that gets the file refused. A parser that
  // called itself for each bracket without a limit would run out of stack here.
  std::string deep = "- name: Deep\n  command: echo\n  tags: " + std::string(200'000, '[') +
                     std::string(200'000, ']') + "\n";
  std::vector<Workflow> out;
  parse_workflow_file(deep, out);
  EXPECT_TRUE(out.empty());
}

TEST(Workflows, ParsesSequencesMappingsAndRejectsMalformedFiles) {
  auto two = parse(kTwoRecords);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].name, "First");
  // A bare ~ stays as text in a description, while the null given as a default below becomes an
  // empty string.
  EXPECT_EQ(two[1].description, "~");
  ASSERT_EQ(two[1].arguments.size(), 1u);
  EXPECT_EQ(two[1].arguments[0].default_value, "");
  EXPECT_EQ(two[1].arguments[0].values, (std::vector<std::string>{"a", "b"}));

  // A file counts as a whole or not at all: a repeated key, a value of the wrong kind or a second
  // document after "---" discards the valid parts as well. The keys default and default_value may
  // each be used, but not both on one argument. A null default_value is accepted.
  const struct {
    const char* text;
    std::size_t count;
  } cases[] = {
      {"name: A\ncommand: x\n", 1},
      {"- name: A\n  command: x\n- name: B\n", 0},  // one invalid element spoils all
      {"name: A\ncommand: x\narguments:\n  - name: p\n    default: a\n    default_value: b\n", 0},
      {"name: A\nname: B\ncommand: x\n", 0},
      {"name: A\ncommand: [x]\n", 0},
      {"name: A\ncommand: x\narguments: text\n", 0},
      {"name: A\ncommand: x\n---\nname: B\ncommand: y\n", 0},
      {"", 0},
      {"name: [unclosed\n", 0},
      {"name: A\ncommand: x\narguments:\n  - name: p\n    default_value: ~\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).size(), c.count) << c.text;
}

TEST(Workflows, BuiltInsParseOnceAndLoadBeforeUserAndProjectFiles) {
  const auto& builtins = builtin_workflows();
  ASSERT_FALSE(builtins.empty());
  // Both calls return the same object, so the list is built once and the reference taken above
  // stays usable throughout the test.
  EXPECT_EQ(&builtins, &builtin_workflows());
  EXPECT_EQ(builtins.front().name, "Root your emulator");
  EXPECT_TRUE(builtins.front().arguments.empty());

  kelmora_common::testing::TempHome home;
  auto roaming = home.config() / "kelmora";
  auto project = home.root() / "project";
  write_text_file(roaming / "workflows" / "mine.yaml", kTwoRecords);
  write_text_file(roaming / "workflows" / "ignored.yml", "name: Yml\ncommand: x\n");
  write_text_file(roaming / "workflows" / "upper.YAML", "name: Upper\ncommand: x\n");
  write_text_file(roaming / "workflows" / "bad.yaml", "- name: Bad\n");
  write_text_file(project / ".kelmora" / "workflows" / "p.yaml", "name: Project\ncommand: make\n");

  auto list = load_workflows(project);
  // The three extra entries are two from mine.yaml and one from p.yaml. The extension has to be
  // exactly .yaml in lower case, which rules out ignored.yml and upper.YAML, and bad.yaml has no
  // command.
  ASSERT_EQ(list.size(), builtins.size() + 3);
  EXPECT_EQ(list[builtins.size()].name, "First");
  EXPECT_EQ(list[builtins.size() + 1].name, "Second");
  EXPECT_EQ(list.back().name, "Project");
}

TEST(Workflows, EveryBuiltInFileParsesInLoadOrder) {
  const auto& builtins = builtin_workflows();
  // One workflow per file: a file that failed to parse would leave a gap.
  ASSERT_EQ(builtins.size(), 269u);
  // The indices are positions in load order. Adding or removing a built-in changes the count above
  // and can shift these numbers, so they have to be updated together.
  struct Case {
    std::size_t index;
    const char* name;
    const char* command;
    std::vector<std::pair<std::string, std::string>> arguments;  // name, default
  } cases[] = {
      {0, "Root your emulator", "adb root", {}},
      {2,
       "Pull file from Android device",
       "adb pull {{android_file_path}} {{local_file_path}}",
       {{"android_file_path", ""}, {"local_file_path", ""}}},
      {23, "Open a path in VS Code", "code {{path}}", {{"path", "."}}},
      {268,
       "Compress each subfolder",
       "for d in {{directory}}/*/; do zip -r \"${d%/}.zip\" \"$d\"; done",
       {{"directory", "."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& w = builtins.at(c.index);
    EXPECT_EQ(w.name, c.name);
    EXPECT_EQ(w.command, c.command);
    std::vector<std::pair<std::string, std::string>> args;
    for (const auto& a : w.arguments) args.emplace_back(a.name, a.default_value);
    EXPECT_EQ(args, c.arguments);
  }
  EXPECT_EQ(fill_workflow(builtins[23]).command, "code .");
}

TEST(Workflows, FallbackWhenNothingLoads) {
  kelmora_common::testing::TempHome home;
  // Passing false leaves the built-in list out. The new home and the absent project have no
  // workflow files either, so nothing loads and the fallback list takes over.
  auto list = load_workflows(home.root() / "none", std::nullopt, false);
  ASSERT_EQ(list, fallback_workflows());
  EXPECT_EQ(list[2].arguments[0].values, (std::vector<std::string>{"staging", "production"}));
}

TEST(Workflows, FillReplacesDefaultsAndLocatesArguments) {
  using Ranges = std::vector<WorkflowArgRange>;
  // Ranges are half-open byte offsets into the filled command. An empty default leaves its
  // placeholder standing and the range covers the braces too: "adb pull " is 9 bytes and
  // {{android_file_path}} is 21, giving 9 to 30. A name used twice is replaced at both places, but
  // its range marks the first. Blanks inside the braces keep the text from being a placeholder,
  // and an argument the command does not use gets no range.
  const struct {
    Workflow workflow;
    std::string command;
    Ranges ranges;
  } cases[] = {
      {{"Pull",
        "",
        "adb pull {{android_file_path}} {{local_file_path}}",
        {{"android_file_path", "", "", {}}, {"local_file_path", "", "", {}}}},
       "adb pull {{android_file_path}} {{local_file_path}}",
       {{"android_file_path", 9, 30}, {"local_file_path", 31, 50}}},
      {{"Code", "", "code {{path}}", {{"path", "", ".", {}}}}, "code .", {{"path", 5, 6}}},
      {{"Blanks", "", "code {{ path }}", {{"path", "", ".", {}}}}, "code {{ path }}", {}},
      {{"Twice", "", "mkdir {{d}} && cd {{d}}", {{"d", "", "x", {}}}},
       "mkdir x && cd x",
       {{"d", 6, 7}}},
      // Declared in the other order: ranges follow the command.
      {{"Order", "", "cp {{src}} {{dst}}", {{"dst", "", "b", {}}, {"src", "", "a", {}}}},
       "cp a b",
       {{"src", 3, 4}, {"dst", 5, 6}}},
      // A default that occurs earlier in the command is found there.
      {{"Early", "", "ls a {{x}}", {{"x", "", "a", {}}}}, "ls a a", {{"x", 3, 4}}},
      {{"Unused", "", "ls", {{"x", "", "", {}}}}, "ls", {}},
      // The last default of a repeated name wins.
      {{"Dup", "", "echo {{v}}", {{"v", "", "1", {}}, {"v", "", "2", {}}}},
       "echo 2",
       {{"v", 5, 6}}},
  };
  for (const auto& c : cases) {
    auto fill = fill_workflow(c.workflow);
    EXPECT_EQ(fill.command, c.command) << c.workflow.name;
    EXPECT_EQ(fill.arg_ranges, c.ranges) << c.workflow.name;
    // This is 0 even where arg_ranges is empty, as for "Blanks" and "Unused", so the index alone
    // does not prove that there is an argument to fill.
    EXPECT_EQ(fill.active_arg, 0u);
    EXPECT_EQ(fill.workflow, c.workflow);
  }
}

// Typing over the argument being filled keeps the fill and moves the arguments after it,
// so the next one can still be stepped to; an edit elsewhere ends it.
TEST(Workflows, AnEditOfTheActiveArgumentMovesTheOthers) {
  // With no defaults the placeholders remain, so the ranges start out as src 4 to 11, host 12 to
  // 20 and dst 21 to 28.
  const Workflow copy{"Copy",
                      "",
                      "scp {{src}} {{host}}:{{dst}}",
                      {{"src", "", "", {}}, {"host", "", "", {}}, {"dst", "", "", {}}}};
  const WorkflowFill filled = fill_workflow(copy);
  ASSERT_EQ(filled.command, "scp {{src}} {{host}}:{{dst}}");
  WorkflowFill fill = filled;
  // The selection typed over with one letter, then more typed after it.
  ASSERT_TRUE(follow_argument_edit(fill, 0, "scp a {{host}}:{{dst}}"));
  // Each call receives the complete new command and compares it with the one stored in the fill.
  // The first edit shortened src from 7 bytes to 1 and moved host from 12 to 6; these four further
  // bytes move it to 10.
  ASSERT_TRUE(follow_argument_edit(fill, 0, "scp a.txt {{host}}:{{dst}}"));
  EXPECT_EQ(fill.arg_ranges,
            (std::vector<WorkflowArgRange>{{"src", 4, 9}, {"host", 10, 18}, {"dst", 19, 26}}));
  // Here "box" replaces the 8 bytes of {{host}}, so dst starts 5 bytes earlier, at 14 instead of
  // 19.
  ASSERT_TRUE(follow_argument_edit(fill, 1, "scp a.txt box:{{dst}}"));
  ASSERT_TRUE(follow_argument_edit(fill, 2, "scp a.txt box:/tmp"));
  EXPECT_EQ(fill.command, "scp a.txt box:/tmp");
  EXPECT_EQ(fill.arg_ranges,
            (std::vector<WorkflowArgRange>{{"src", 4, 9}, {"host", 10, 13}, {"dst", 14, 18}}));
  // Emptied, then typed into again.
  ASSERT_TRUE(follow_argument_edit(fill, 1, "scp a.txt :/tmp"));
  // An emptied argument keeps a zero-length range as the point where typing resumes. Without it
  // the next call could not tell that the new letter belongs to host.
  EXPECT_EQ(fill.arg_ranges[1], (WorkflowArgRange{"host", 10, 10}));
  ASSERT_TRUE(follow_argument_edit(fill, 1, "scp a.txt h:/tmp"));
  EXPECT_EQ(fill.arg_ranges[2], (WorkflowArgRange{"dst", 12, 16}));

  // An edit outside the active argument leaves the fill as it was and says so.
  WorkflowFill other = filled;
  // This edit removes a byte before the active range, and the next one adds text behind it. Both
  // fall outside the argument, so both are refused.
  EXPECT_FALSE(follow_argument_edit(other, 0, "sc {{src}} {{host}}:{{dst}}"));
  EXPECT_FALSE(follow_argument_edit(other, 1, "scp {{src}} {{host}}:{{dst}} x"));
  // There are three ranges, so index 5 names no argument and the call returns false.
  EXPECT_FALSE(follow_argument_edit(other, 5, "scp"));
  EXPECT_EQ(other.command, filled.command);
  EXPECT_EQ(other.arg_ranges, filled.arg_ranges);
}

// An argument used twice is typed once: every place it stands gets what is typed into
// its range, placeholder or default alike, and the arguments after each place move along.
TEST(Workflows, AnArgumentUsedTwiceIsFilledAtEveryPlace) {
  const Workflow branch{"Delete a local and remote branch",
                        "",
                        "git branch -d {{branch_name}} && git push {{remote}} --delete "
                        "{{branch_name}}",
                        {{"branch_name", "", "", {}}, {"remote", "", "origin", {}}}};
  WorkflowFill fill = fill_workflow(branch);
  ASSERT_EQ(fill.command,
            "git branch -d {{branch_name}} && git push origin --delete {{branch_name}}");
  // The command passed in has just the first place edited, as typing would leave it. The call
  // copies the new text to the second place, so fill.command can differ from what was passed and
  // the caller has to take the text back from there.
  ASSERT_TRUE(
      follow_argument_edit(fill, 0, "git branch -d f && git push origin --delete {{branch_name}}"));
  EXPECT_EQ(fill.command, "git branch -d f && git push origin --delete f");
  // The last word is f here because the previous call put it there: the edit must be based on the
  // stored command, not on the text passed last time.
  ASSERT_TRUE(follow_argument_edit(fill, 0, "git branch -d feature && git push origin --delete f"));
  EXPECT_EQ(fill.command, "git branch -d feature && git push origin --delete feature");
  // Three places but two ranges, since a repeated name is listed at its first place. The text
  // before feature is 14 bytes, feature ends at 21, and the 13 bytes of " && git push " put remote
  // at 34.
  EXPECT_EQ(fill.arg_ranges,
            (std::vector<WorkflowArgRange>{{"branch_name", 14, 21}, {"remote", 34, 40}}));
  ASSERT_TRUE(
      follow_argument_edit(fill, 1, "git branch -d feature && git push upstream --delete feature"));
  EXPECT_EQ(fill.command, "git branch -d feature && git push upstream --delete feature");

  // A default used twice follows too, and the arguments after its places move along.
  const Workflow rebase{"Rebase",
                        "",
                        "git fetch {{remote}} && git rebase {{remote}}/{{base}}",
                        {{"remote", "", "origin", {}}, {"base", "", "master", {}}}};
  fill = fill_workflow(rebase);
  ASSERT_EQ(fill.command, "git fetch origin && git rebase origin/master");
  ASSERT_TRUE(follow_argument_edit(fill, 0, "git fetch up && git rebase origin/master"));
  EXPECT_EQ(fill.command, "git fetch up && git rebase up/master");
  // Each of the two places shrinks by 4 bytes when origin becomes up. Both lie before base, which
  // therefore moves by 8, from 38 to 30.
  EXPECT_EQ(fill.arg_ranges, (std::vector<WorkflowArgRange>{{"remote", 10, 12}, {"base", 30, 36}}));
}

}  // namespace
}  // namespace kelmora::console
