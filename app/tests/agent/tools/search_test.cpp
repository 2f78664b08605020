/*
 * Runs the search, exploration, fix-loop, skill, worker and sign-in tools against a small
 * workspace on disk. The fixture writes the files, and each test calls a tool through the fixture
 * or a function directly, then compares the text it returns. Fakes stand in for the code index,
 * skills, workers, browser and MCP bridge and are put into the shared services before the call
 * that uses them. Some tests change process-wide state, namely PATH, HOME and the wait times, and
 * put it back for the tests that follow. The worker and sign-in tests also use threads, so
 * cancelling, releasing and joining must happen in the order shown.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "commands.hpp"
#include "kelmora/agent/tools/background.hpp"
#include "kelmora/agent/tools/search.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "mcp_auth.hpp"
#include "test_support.hpp"

namespace kelmora::agent::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compared as an exact suffix or whole answer by several tests, so the tool's wording and this
// text have to change together.
const std::string kNotReady =
    "[note] The code index is not ready: the query's words were searched as plain text, not by "
    "meaning. Other words, grep or read_file may find more.";

// The word alpha is planted so that counts tell the files apart: three lines in a.cpp, one in
// b.cpp as part of alpha_beta, one each in a lock file and under node_modules, which the grep tool
// skips, and two in notes.txt. Adding a file that holds alpha or gamma changes the expected
// results of many tests.
class SearchTest : public ToolsTest {
 public:
  SearchTest() {
    write("src/a.cpp", "int alpha() {}\nint beta() { return alpha(); }\n// alpha again\n");
    write("src/b.cpp", "void gamma();\nalpha_beta\n");
    write("src/skip.lock", "alpha\n");
    write("node_modules/m.js", "alpha\n");
    write("notes.txt", "x\nalpha\ny\nz\nw\nalpha\n");
  }
};

TEST_F(SearchTest, GrepToolModesAndLimits) {
  EXPECT_EQ(call("grep", {{"pattern", "alpha"}, {"path", "src/a.cpp"}}).output,
            ws_text() + "/src/a.cpp:1:int alpha() {}\n" + ws_text() +
                "/src/a.cpp:2:int beta() { return alpha(); }\n" + ws_text() +
                "/src/a.cpp:3:// alpha again");
  EXPECT_EQ(
      call("grep", {{"pattern", "alpha"}, {"path", "notes.txt"}, {"context_lines", 1}}).output,
      ws_text() + "/notes.txt:1-x\n" + ws_text() + "/notes.txt:2:alpha\n" + ws_text() +
          "/notes.txt:3-y\n--\n" + ws_text() + "/notes.txt:5-w\n" + ws_text() +
          "/notes.txt:6:alpha\n" + ws_text() + "/notes.txt:7-");
  // Compares lengths only, so either order of the two files passes. The lock file in the same
  // folder adds no entry.
  EXPECT_EQ(call("grep", {{"pattern", "alpha"}, {"path", "src"}, {"mode", "count"}}).output.size(),
            (ws_text() + "/src/a.cpp:3\n" + ws_text() + "/src/b.cpp:1").size());
  EXPECT_EQ(call("grep", {{"pattern", "^$"}, {"path", "notes.txt"}, {"mode", "count"}}).output,
            ws_text() + "/notes.txt:1");
  // When no path is given the search starts at ".", and that dot stays in the reported path.
  EXPECT_EQ(call("grep", {{"pattern", "gamma"}, {"mode", "files_with_matches"}}).output,
            ws_text() + "/./src/b.cpp");
  // A search without a match is an ordinary answer with its own wording, whereas a bad pattern
  // further down is an error.
  EXPECT_EQ(call("grep", {{"pattern", "zzz"}, {"mode", "files_with_matches"}}).output,
            "No files matching 'zzz' in " + ws_text() + "/.");
  EXPECT_EQ(call("grep", {{"pattern", "alpha"}, {"path", "node_modules"}}).output,
            "No matches for 'alpha' in " + ws_text() + "/node_modules");
  auto invalid = call("grep", {{"pattern", "(unclosed"}});
  EXPECT_TRUE(invalid.is_error);
  EXPECT_TRUE(invalid.output.starts_with("Invalid regex pattern: ")) << invalid.output;
  // The same lines as rg finds, less the skipped folders and file types.
  auto rg = sh("rg -n --no-heading -g '!*.lock' -g '!node_modules' alpha . | sort", workspace);
  // The added newline ends the last line, so the find in the loop below succeeds for each line,
  // the last included.
  auto ours = call("grep", {{"pattern", "alpha"}}).output + "\n";
  auto prefix = ws_text() + "/";
  std::string rebuilt;
  std::size_t pos = 0;
  std::vector<std::string> lines;
  while (pos < ours.size()) {
    auto nl = ours.find('\n', pos);
    if (ours.compare(pos, nl - pos, "--") != 0) {  // the separator between ranges of a file
      // Dropping the workspace prefix leaves "./src/a.cpp:1:...", the form rg prints when it
      // searches ".".
      lines.push_back(ours.substr(pos + prefix.size(), nl - pos - prefix.size()));
    }
    pos = nl + 1;
  }
  // Both sides are sorted, as the order in which the two programs visit files need not agree.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) rebuilt += l + "\n";
  EXPECT_EQ(rebuilt, rg) << ours;
}

TEST_F(SearchTest, TextSearchRunsRgOrFallsBackToGrep) {
  auto rg = run_text_search("alpha", workspace / "src", std::nullopt);
  EXPECT_EQ(rg.backend, "rg");
  // Three lines of a.cpp, alpha_beta in b.cpp and the one line of skip.lock, which the grep tool
  // would have left out.
  ASSERT_EQ(rg.matches.size(), 5u);  // rg skips no file types of its own here
  // A query that starts with a dash has to reach the program as a pattern. Read as an option it
  // would give an error or other matches, not an empty result.
  auto dash = run_text_search("-x", workspace, std::nullopt);
  EXPECT_FALSE(dash.error);
  EXPECT_TRUE(dash.matches.empty());
  // Sixty matching lines exceed the cap of 50, so the result must be both cut and marked as cut.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "hit\n";
  write("many.txt", many);
  auto capped = run_text_search("hit", workspace / "many.txt", std::nullopt);
  EXPECT_EQ(capped.matches.size(), 50u);
  EXPECT_TRUE(capped.truncated);

  // Without rg on the path the runner uses grep.
  fs::create_directories(home.root() / "bin");
  // The folder holds grep alone, so with PATH set to it rg cannot be found while grep still can.
  fs::create_symlink("/usr/bin/grep", home.root() / "bin/grep");
  // Copied into a string because the pointer from getenv may not outlive the setenv calls below.
  std::string saved = getenv("PATH");
  setenv("PATH", (home.root() / "bin").c_str(), 1);
  auto fallback = run_text_search("gamma", workspace / "src", std::nullopt);
  // Now neither program can be found. The error names grep because it is the last one tried.
  setenv("PATH", "/nonexistent", 1);
  auto none = run_text_search("gamma", workspace, std::nullopt);
  // PATH belongs to the whole process, so it is put back before the fatal assertions, which would
  // leave the test early.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(fallback.backend, "grep");
  ASSERT_EQ(fallback.matches.size(), 1u);
  EXPECT_EQ(fallback.matches[0].path, workspace / "src/b.cpp");
  EXPECT_EQ(fallback.matches[0].line_number, 1u);
  EXPECT_EQ(fallback.matches[0].line_text, "void gamma();");
  ASSERT_TRUE(none.error);
  EXPECT_TRUE(none.error->starts_with("grep failed: "));
}

// Returns its chunks for whatever root, query or limit it is given, and even when not ready. Any
// filtering, ordering or cutting that a test sees is therefore done by the search code and not by
// the index.
class FakeIndex final : public CodeIndex {
 public:
  bool ready = true;
  std::vector<IndexChunk> chunks;
  bool is_ready() override { return ready; }
  std::vector<IndexChunk> query(const fs::path&, std::string_view, std::size_t) override {
    return chunks;
  }
};

TEST_F(SearchTest, CodebaseSearchShowsNoTextOfAFileWhoseRealPathLeavesTheRoot) {
  const auto secret = home.root() / "secret/id_rsa";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "alpha PRIVATE KEY\n";
  fs::create_symlink(secret, workspace / "key.txt");
  // The relative target resolves from the folder of the link, so this link stays inside the
  // workspace, unlike key.txt.
  fs::create_symlink("src/a.cpp", workspace / "alias.cpp");
  auto index = std::make_shared<FakeIndex>();
  // An index built before its links were checked, or a link swapped in since.
  index->chunks = {{workspace / "key.txt", "alpha PRIVATE KEY", 0, 17, 0.9f},
                   {workspace / "alias.cpp", "int alpha() {}", 0, 14, 0.8f}};
  // The outside file is offered with the higher score, 0.9 against 0.8. It would be first if its
  // real path were not checked, so alias.cpp in first place shows that it was dropped. The hit
  // keeps the link's name, not the name of its target.
  auto result = search_codebase({workspace}, "alpha", workspace, index.get());
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits[0].path, fs::path("alias.cpp"));
  // Covers the text-search hits as well as those of the index, since both end up in the same list.
  for (const auto& hit : result.hits) {
    EXPECT_EQ(hit.preview.find("PRIVATE KEY"), std::string::npos) << fragment_hit_text(hit);
  }
}

TEST_F(SearchTest, CodebaseSearchPutsIndexHitsFirst) {
  auto index = std::make_shared<FakeIndex>();
  // Six lines of text, of which the preview keeps five: the expected text below ends at l5. The
  // numbers 0 and 40 are printed as the range.
  index->chunks = {{workspace / "src/a.cpp", "l1\nl2\nl3\nl4\nl5\nl6", 0, 40, 0.9f}};
  services.code_index = index;
  auto result = search_codebase({workspace}, "alpha", workspace, index.get());
  ASSERT_GE(result.hits.size(), 2u);
  EXPECT_EQ(fragment_hit_text(result.hits[0]), "[semantic] src/a.cpp:0-40\nl1\nl2\nl3\nl4\nl5");
  // A file that the index already gave is not repeated by the text search, although a.cpp holds
  // alpha. Text hits carry no score, which is what tells them from index hits.
  for (std::size_t i = 1; i < result.hits.size(); ++i) {
    EXPECT_NE(result.hits[i].path, fs::path("src/a.cpp"));
    EXPECT_FALSE(result.hits[i].score);
  }
  // The first argument lists the allowed roots. The searched folder lies above the only one, so
  // the answer is empty even though the index offers a chunk inside src.
  EXPECT_TRUE(search_codebase({workspace / "src"}, "alpha", workspace, index.get()).hits.empty());
  // The fix loop's search asks the index its context carries, and none without one.
  HealToolContext heal{{workspace}, {workspace}, {workspace}, {workspace}, {workspace}, index};
  EXPECT_TRUE(execute_heal_tool(heal, "search_codebase", R"({"query":"alpha"})", workspace)
                  .starts_with("[semantic] src/a.cpp:0-40\n"));
  // The context simply loses its index, and the same query falls back to text hits.
  heal.code_index = nullptr;
  EXPECT_TRUE(execute_heal_tool(heal, "search_codebase", R"({"query":"alpha"})", workspace)
                  .starts_with("[grep] "));
  // The services hold this same object, so the flag reaches the tool called next.
  index->ready = false;
  auto tool = call("search_codebase", {{"query", "gamma"}});
  // The range counts bytes from the start of the file: "void gamma();" is 13 long. The note
  // follows a blank line after hits, but a single space when there are none.
  EXPECT_EQ(tool, ToolOutcome::ok("[grep] src/b.cpp:0-13\nvoid gamma();\n\n" + kNotReady));
  EXPECT_EQ(call("search_codebase", {{"query", "nothing-here"}}),
            ToolOutcome::ok("No results found. " + kNotReady));
  // A search runs unasked, so a root outside the session's is refused as a read would be,
  // never searched.
  const auto outside = call("search_codebase", {{"query", "root"}, {"repo_root", "/usr"}});
  // The refusal is an error outcome, so a caller can tell it from a search that found nothing.
  EXPECT_TRUE(outside.is_error);
  EXPECT_TRUE(outside.output.starts_with("access denied: ")) << outside.output;
}

// Without an index a query in words finds the files that hold its words, in any case, those
// with more of them first, and the answer says the index is not ready.
TEST_F(SearchTest, CodebaseSearchWithoutAnIndexSearchesTheQuerysWords) {
  // No other fixture file holds the word config, and here it stands in capitals, so finding the
  // file shows that case is ignored. Its first line is 24 bytes long, hence the range 0-24
  // expected below.
  write("src/both.cpp", "// Parse the CONFIG here\nint parse_config();\n");
  auto index = std::make_shared<FakeIndex>();
  index->ready = false;
  services.code_index = index;
  auto tool = call("search_codebase", {{"query", "where is the config parsed?"}});
  EXPECT_FALSE(tool.is_error);
  EXPECT_TRUE(tool.output.starts_with("[grep] src/both.cpp:0-24\n// Parse the CONFIG here"))
      << tool.output;
  EXPECT_TRUE(tool.output.ends_with("\n\n" + kNotReady)) << tool.output;
  // A file with one of the words comes after the one with two.
  auto ranked = search_codebase({workspace}, "alpha gamma", workspace, index.get());
  EXPECT_FALSE(ranked.index_ready);
  ASSERT_FALSE(ranked.hits.empty());
  // b.cpp holds both words, gamma and the alpha inside alpha_beta. a.cpp has alpha on three lines
  // but still comes later, so different words count and not the number of matches.
  EXPECT_EQ(ranked.hits[0].path, fs::path("src/b.cpp"));
  std::set<fs::path> files;
  // The insert reports false for a path already in the set, so this fails if a file is listed
  // twice.
  for (const auto& hit : ranked.hits) EXPECT_TRUE(files.insert(hit.path).second) << hit.path;
  EXPECT_TRUE(files.contains("notes.txt"));
  // The fix loop's model is told too.
  HealToolContext heal{{workspace}, {workspace}, {workspace}, {workspace}, {workspace}, nullptr};
  // A context without an index is treated like an index that is not ready, so the same note is
  // added, here after the query.
  EXPECT_EQ(execute_heal_tool(heal, "search_codebase", R"({"query":"no such words"})", workspace),
            "No results found for: no such words " + kNotReady);
}

// The four tasks overlap on purpose: grep and callers both find the lines of a.cpp, one read is
// allowed, and one read points outside the roots.
TEST_F(SearchTest, ExploreRanksAndGroupsFindings) {
  auto out = run_explore(
      R"({"tasks":[{"kind":"grep","query":"alpha"},{"kind":"callers","symbol":"alpha"},)"
      R"({"kind":"read_file","path":"src/b.cpp"},{"kind":"read_file","path":"/etc/hosts"}]})",
      ws_text(), {workspace});
  // The header counts the tasks asked for, including the read of /etc/hosts.
  EXPECT_TRUE(out.starts_with("Explored 4 tasks across ")) << out;
  // A read is shown on one line, with each newline turned into " | ", so the file's last newline
  // leaves a bar at the end.
  EXPECT_NE(out.find("### src/b.cpp\n  [read:src/b.cpp] void gamma(); | alpha_beta | "),
            std::string::npos)
      << out;
  // The line found by both tasks is shown once, under callers, although grep was asked first.
  EXPECT_NE(out.find("  [callers:alpha] L1: int alpha() {}"), std::string::npos) << out;
  EXPECT_EQ(out.find("[grep:alpha] L1: int alpha() {}"), std::string::npos) << out;  // a repeat
  // Members other than the ones read are passed over; keys match exactly, case included.
  EXPECT_EQ(run_explore(R"({"tasks":[],"note":{"x":1}})", ws_text(), {workspace}),
            "No tasks provided to explore.");
  // In turn: no tasks, an unknown kind, callers given a query where it needs a symbol, text that
  // is no JSON, text after the object, a key in the wrong case, and a key given twice. Each must
  // be refused as a whole, not run in part.
  for (const char* bad :
       {R"({})", R"({"tasks":[{"kind":"find","query":"x"}]})",
        R"({"tasks":[{"kind":"callers","query":"x"}]})", "not json", R"({"tasks":[]} x)",
        R"({"tasks":[{"kind":"grep","Query":"x"}]})", R"({"tasks":[],"tasks":[]})"}) {
    EXPECT_TRUE(run_explore(bad, ws_text(), {workspace}).starts_with("Invalid explore args: "))
        << bad;
  }
  // Finding nothing is not an argument error: the header is still written, with zero files.
  EXPECT_EQ(run_explore(R"({"tasks":[{"kind":"search","query":"zzzz"}]})", ws_text(), {workspace}),
            "Explored 1 tasks across 0 files.\n\nNo relevant code found.");
}

// With the project at the home folder, the searches that run unasked show nothing of the
// home folder's hidden files, which a read asks for; grep (used without rg) reads them.
TEST_F(SearchTest, UnaskedSearchesOfTheHomeFolderLeaveItsHiddenFilesOut) {
  // Both hidden files contain alpha, so a search that did not leave them out would match and show
  // their text.
  write(".ssh/id_rsa", "alpha PRIVATE KEY\n");
  write(".bash_history", "alpha SECRET HISTORY\n");
  setenv("HOME", ws_text().c_str(), 1);  // put back by the fixture's home
  fs::create_directories(home.root() / "bin");
  fs::create_symlink("/usr/bin/grep", home.root() / "bin/grep");
  const std::string saved = getenv("PATH");
  // Hides rg, which by default skips hidden files itself. With grep doing the search, it is the
  // tool's own filter that is tested.
  setenv("PATH", (home.root() / "bin").c_str(), 1);
  auto index = std::make_shared<FakeIndex>();
  // The index offers the hidden file too, so index hits have to pass the same filter as text hits.
  index->chunks = {{workspace / ".ssh/id_rsa", "alpha PRIVATE KEY", 0, 17, 0.9f}};
  const auto codebase = search_codebase({workspace}, "alpha", workspace, index.get());
  // Two of the tasks name the hidden files outright. Naming a path in a task does not lift the
  // rule.
  const auto explored = run_explore(
      R"({"tasks":[{"kind":"grep","query":"alpha"},{"kind":"read_file","path":".ssh/id_rsa"},)"
      R"({"kind":"read_file","path":".bash_history"}]})",
      ws_text(), {workspace});
  setenv("PATH", saved.c_str(), 1);
  std::string shown;
  for (const auto& hit : codebase.hits) shown += fragment_hit_text(hit) + "\n";
  // Without these two checks, searches that returned nothing would pass the checks for absent text
  // below.
  EXPECT_NE(shown.find("src/a.cpp"), std::string::npos) << shown;
  EXPECT_NE(explored.find("src/a.cpp"), std::string::npos) << explored;
  for (const auto& text : {shown, explored}) {
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET HISTORY"), std::string::npos) << text;
  }
}

// The calls build on one another: new/f.txt is created, rewritten, edited and then read, so their
// order matters. Refusals and failures come back as plain text, because this function returns a
// string and not an outcome with an error flag.
TEST_F(SearchTest, SelfHealExecutorStaysInItsRoots) {
  HealToolContext ctx{{workspace}, {workspace}, {workspace}, {workspace}, {workspace}};
  // The folder "new" does not exist yet; writing the file creates it.
  EXPECT_EQ(
      execute_heal_tool(ctx, "write_file", R"({"path":"new/f.txt","content":"a\nb\n"})", workspace),
      "Created " + ws_text() + "/new/f.txt");
  // Going from "a\nb\n" to "a\nc\n" changes one line, hence one hunk. An existing file is reported
  // as updated, not created.
  EXPECT_EQ(
      execute_heal_tool(ctx, "write_file", R"({"path":"new/f.txt","content":"a\nc\n"})", workspace),
      "Updated " + ws_text() + "/new/f.txt (1 hunks changed)");
  EXPECT_EQ(execute_heal_tool(ctx, "edit_file",
                              R"({"path":"new/f.txt","old_str":"a","new_str":"A"})", workspace),
            "Edited " + ws_text() + "/new/f.txt (1 hunks)");
  // Shows that both earlier changes reached the disk: c from the rewrite and A from the edit.
  EXPECT_EQ(execute_heal_tool(ctx, "read_file", R"({"path":"new/f.txt"})", workspace),
            "=== " + ws_text() + "/new/f.txt ===\nA\nc\n");
  // The path is judged by where it leads, but the message repeats it as joined, with ".." still in
  // it.
  EXPECT_EQ(execute_heal_tool(ctx, "write_file", R"({"path":"../x","content":""})", workspace),
            "Permission denied: " + ws_text() + "/../x");
  EXPECT_EQ(execute_heal_tool(ctx, "grep", R"({"pattern":"x","path":"/usr"})", workspace),
            "Permission denied: /usr is outside the allowed roots");
  EXPECT_EQ(execute_heal_tool(ctx, "list_directory", R"({"path":"/usr"})", workspace),
            "Permission denied: /usr is outside the allowed roots");
  // A command that fails still returns its output, below the exit code and the command line.
  EXPECT_EQ(execute_heal_tool(ctx, "run_command", R"({"command":"echo hi; exit 2"})", workspace),
            "FAILED (exit 2)\n$ echo hi; exit 2\nhi");
  // The arguments may also be a bare JSON string, which is taken as the command itself.
  EXPECT_EQ(execute_heal_tool(ctx, "run_command", "\"echo ok\"", workspace),
            "PASSED (exit 0)\n$ echo ok\nok");
  EXPECT_EQ(execute_heal_tool(ctx, "run_command", R"({"command":"  "})", workspace),
            "Error: empty command");
  // The last argument is the working folder and is checked as well. The command is harmless, so
  // the refusal comes from the folder alone.
  EXPECT_EQ(execute_heal_tool(ctx, "run_command", R"({"command":"true"})", "/usr"),
            "Permission denied: /usr is outside the allowed roots");
  // Tool names must match exactly here, unlike in the step titles, where case is ignored.
  EXPECT_EQ(execute_heal_tool(ctx, "Grep", "{}", workspace), "Unknown tool: Grep");
  // This output has a blank after the line number, which the session's grep tool does not write.
  EXPECT_EQ(execute_heal_tool(ctx, "grep", R"({"pattern":"gamma","path":"src"})", workspace),
            ws_text() + "/src/b.cpp:1: void gamma();");
  auto listing = execute_heal_tool(ctx, "list_directory", R"({"path":"src"})", workspace);
  EXPECT_NE(listing.find("[file] " + ws_text() + "/src/a.cpp"), std::string::npos);
}

// Offers one skill whose name has a team part, so that lookups by full and by short name can be
// told apart. The expanded body repeats its arguments, which makes visible what the tool passed
// on.
class FakeSkills final : public SkillProvider {
 public:
  std::vector<SkillEntry> discover(const fs::path&) override {
    // The values are name, description, trigger, source path and scope, as the long answer below
    // prints them.
    return {{"team/deploy", "Ships it", "on release", "/s/deploy/SKILL.md", "project"}};
  }
  std::string listing_text(const std::vector<SkillEntry>& s) override {
    return std::to_string(s.size()) + " skill(s) available:";
  }
  std::string expand(const SkillEntry&, const std::string& args) override { return "body " + args; }
};

TEST_F(SearchTest, SkillToolFindsSkillsByName) {
  services.skills = std::make_shared<FakeSkills>();
  EXPECT_EQ(call("skill", {{"name", "LIST"}}), ToolOutcome::ok("1 skill(s) available:"));
  // The short name matches the part after the slash. With arguments given, the header shows them
  // as context.
  EXPECT_EQ(call("skill", {{"name", "deploy"}, {"args", "prod"}}),
            ToolOutcome::ok("# Skill: team/deploy — context: prod\n\n---\n\nbody prod"));
  // The full name matches in any case. The number 5 is not a string and reaches the provider as
  // empty text, so "body " has nothing after it and the answer takes its long form.
  EXPECT_EQ(call("skill", {{"name", "TEAM/DEPLOY"}, {"args", 5}}).output,
            "# Skill: team/deploy [project]\n**Description:** Ships it\n**Trigger:** on release\n"
            "**Source:** /s/deploy/SKILL.md\n\n---\n\nbody \n\n---\nFollow the above instructions "
            "for this task.");
  // The short name, unlike the full one, has to match in case, so "Deploy" finds nothing. The hint
  // names the listing call.
  EXPECT_EQ(
      call("skill", {{"name", "Deploy"}}),
      ToolOutcome::error(
          "Skill 'Deploy' not found. Use skill {\"name\":\"list\"} to see all available skills."));
}

// Ends at once. The text repeats the model name, so a test can see which one was chosen by
// default, and the second value is the error flag, set for the query "fail".
class FakeWorkers final : public WorkerRunner {
 public:
  std::pair<std::string, bool> run(const WorkerRun& run) override {
    return {"done with " + run.model_name, run.query == "fail"};
  }
};

TEST_F(SearchTest, SubAgentsReportOrContinueInTheBackground) {
  auto workers = std::make_shared<FakeWorkers>();
  services.workers = workers;
  // The last argument is the call's id, from which the worker's id is made: c1 becomes w-c1.
  auto quick = call("spawn_subagent", {{"query", "fix it"}}, "c1");
  EXPECT_FALSE(quick.is_error);
  EXPECT_TRUE(quick.output.starts_with(
      "[worker w-c1 finished in 0s]\nTask: fix it\nResult:\ndone with claude-sonnet-4-6"));
  EXPECT_TRUE(call("spawn_subagent", {{"query", "fail"}}, "c2").is_error);
  // Finished workers leave the table, so there is nothing to cancel.
  EXPECT_EQ(kill_task("w-c1"), KillResult::NotFound);
  // With no runner in the services, the call still returns an outcome that tells of the failure.
  services.workers = nullptr;
  EXPECT_TRUE(call("spawn_subagent", {{"query", "x"}}, "c4").output.find("Worker failed") !=
              std::string::npos);
}

// A worker that runs until it is cancelled or released.
class BlockingWorkers final : public WorkerRunner {
 public:
  std::pair<std::string, bool> run(const WorkerRun& run) override {
    while (!run.cancelled->load() && !release.load()) std::this_thread::yield();
    // Cancelling is looked at again after the loop, so it wins when a worker is both cancelled and
    // released.
    return {run.cancelled->load() ? "cancelled" : "late result", false};
  }
  // Atomic because the test's thread sets it while the worker's thread polls it.
  std::atomic<bool> release{false};
};

TEST_F(SearchTest, SlowWorkersGoOnInTheBackground) {
  auto workers = std::make_shared<BlockingWorkers>();
  services.workers = workers;
  // Shortens how long a call waits for its worker before leaving it in the background. The setting
  // outlives the test, so the last line puts ten seconds back.
  detail::set_worker_wait_for_testing(std::chrono::milliseconds(50));
  // Registered before any worker starts, so that no completion can be missed. The loop then
  // empties whatever is already queued.
  auto completions = register_completion_listener(session);
  while (completions.try_recv()) {
  }
  EXPECT_TRUE(call("spawn_subagent", {{"query", "first"}}, "s1")
                  .output.starts_with(
                      "[system] Worker w-s1 is still running — it continues in the background."));
  auto items = background_items(session);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "worker: first");
  // Once the kill returns, the worker is gone from the list; the next line does not wait for its
  // thread.
  EXPECT_EQ(kill_task("w-s1"), KillResult::Killed);
  EXPECT_TRUE(background_items(session).empty());

  EXPECT_FALSE(call("spawn_subagent", {{"query", "second"}}, "s2").is_error);
  // Set only after the call has returned. Released earlier, the worker could finish within the
  // wait and be reported in the answer instead of through the listener.
  workers->release = true;
  // The time limit makes a lost completion fail the test rather than hang it.
  auto completion = completions.recv_for(std::chrono::seconds(20));
  ASSERT_TRUE(completion);
  // The cancelled worker posts nothing; the released one reports its summary.
  EXPECT_EQ(completion->task_id, "w-s2");
  EXPECT_EQ(completion->label, "worker: second");
  EXPECT_NE(completion->output.find("Result:\nlate result"), std::string::npos);
  // A worker has no exit code of its own; one that ended without its error flag reports 0.
  EXPECT_EQ(completion->exit_code, 0);
  detail::set_worker_wait_for_testing(std::chrono::seconds(10));
}

// The pane lists running work oldest first: a worker that has run a second longer comes
// before a command started after it, although commands are gathered first.
TEST_F(SearchTest, RunningWorkIsListedLongestRunningFirst) {
  auto workers = std::make_shared<BlockingWorkers>();
  services.workers = workers;
  detail::set_worker_wait_for_testing(std::chrono::milliseconds(50));
  ASSERT_FALSE(call("spawn_subagent", {{"query", "older"}}, "o1").is_error);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<BackgroundItem> seen = background_items(session);
  // Elapsed time is counted in whole seconds. Starting the command before the worker shows at
  // least 1 could leave both at 0, and the strict comparison at the end would fail.
  while ((seen.size() != 1 || seen[0].elapsed_secs < 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    seen = background_items(session);
  }
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_GE(seen[0].elapsed_secs, 1u) << "the worker never reached its first second";
  // The command far outlasts its 50 ms wait, so it goes to the background and is still running
  // when the list is read.
  ASSERT_FALSE(
      call("run_command", {{"command", "sleep 60"}, {"wait_ms_before_async", 50}}, "n1").is_error);
  const auto items = background_items(session);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "w-o1");
  EXPECT_EQ(items[1].id, "n1");
  EXPECT_GT(items[0].elapsed_secs, items[1].elapsed_secs);
  // Both are still running here. The worker is not released in this test, so cancelling is what
  // ends its loop.
  EXPECT_EQ(kill_task("n1"), KillResult::Killed);
  EXPECT_EQ(kill_task("w-o1"), KillResult::Killed);
  detail::set_worker_wait_for_testing(std::chrono::seconds(10));
}

// Plays the browser: asks for the page icon, then follows the redirect.
class FakeBrowser final : public UrlOpener {
 public:
  // Empty means that the state from the opened URL is sent back; anything else replaces it in the
  // last request.
  std::string state_override;
  // The query of the redirect that ends the sign-in, before its state.
  std::string redirect_query = "code=the%20code";
  std::string opened;
  // Must be joined before the next open, because assigning to a running std::thread ends the
  // program, and before last_page is read, because the thread writes it.
  std::thread thread;
  // What the page answered to the redirect that ends the sign-in.
  std::shared_ptr<std::string> last_page = std::make_shared<std::string>();
  // Returns without waiting for the requests, which run on their own thread, so the caller can go
  // on to answer them.
  void open(const std::string& url) override {
    opened = url;
    // The redirect address is percent-encoded inside the URL, so %3A is its colon. The text
    // searched for is 12 characters long, and stoi stops at the first character after the digits.
    auto port_at = url.find("127.0.0.1%3A") + 12;
    int port = std::stoi(url.substr(port_at));
    auto state_at = url.find("&state=") + 7;
    std::string state = url.substr(state_at, url.find('&', state_at) - state_at);
    // Makes three requests in order: the icon, a callback with a forged state, then the real
    // redirect. The first two must not end the sign-in. Everything is captured by value, so later
    // changes to the members do not reach a running thread, and the shared pointer keeps the page
    // alive.
    thread = std::thread(
        [port, state, wrong = state_override, query = redirect_query, page = last_page] {
          // Sends one request on a new connection and returns the raw answer, headers included, or
          // an empty string if it cannot connect.
          auto get = [port](const std::string& target) {
            std::string answer;
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
              std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
              (void)::send(fd, request.data(), request.size(), 0);
              char buf[512];
              // Reads until recv gives 0 or an error, so it relies on the server closing the
              // connection after its answer.
              for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
                answer.append(buf, static_cast<std::size_t>(n));
              }
            }
            ::close(fd);
            return answer;
          };
          get("/favicon.ico");
          get("/callback?code=wrong&state=forged");
          *page = get("/callback?" + query + "&state=" + (wrong.empty() ? state : wrong));
        });
  }
};

// Four sign-ins with the same fakes: one that succeeds, one refused for its URL, one refused by
// the server and one that times out.
TEST_F(SearchTest, McpSignInChecksStateAndHidesTheToken) {
  struct Bridge final : McpBridge {
    ToolOutcome call_tool(const std::string&, const std::string&) override { return {}; }
    ToolOutcome get_prompt(const std::string&, const std::string&) override { return {}; }
    ToolOutcome read_resource(const std::string&) override { return {}; }
    kelmora_common::Result<json> exchange_code(const std::string&, const std::string& code,
                                               const std::string& verifier,
                                               const std::string& redirect,
                                               const std::string& client) override {
      // Records what the tool handed over. The verifier goes in by length because its text is not
      // fixed, and the redirect is cut after 17 characters, just before the port, which can differ
      // between runs.
      seen = code + "|" + std::to_string(verifier.size()) + "|" + redirect.substr(0, 17) + "|" +
             client;
      return json{{"access_token", "tok-123456789"}};
    }
    // The returned text is the place named to the user in the answer, not the token.
    kelmora_common::Result<std::string> save_token(const std::string& server,
                                                   const json&) override {
      return "credential store (" + server + ")";
    }
    void reinit_server(const std::string& server) override { reinit = server; }
    std::string seen, reinit;
  };
  auto bridge = std::make_shared<Bridge>();
  auto browser = std::make_shared<FakeBrowser>();
  services.mcp = bridge;
  services.url_opener = browser;
  auto out = call("mcp_auth", {{"server_name", "srv"},
                               {"auth_url", "https://auth.example/authorize?x=1"},
                               {"token_url", "https://auth.example/token"},
                               {"scope", "a b"}});
  // Waits until the last page is stored. The same join is needed after each sign-in that opened
  // the browser.
  browser->thread.join();
  EXPECT_EQ(out,
            ToolOutcome::ok(
                "MCP authentication succeeded for 'srv'.\nToken stored at: credential store (srv)\n"
                "Access token: received (not shown)\nYou can now use tools from this MCP server."));
  // The code arrives decoded, "the%20code" as "the code". 43 characters is the shortest verifier
  // that PKCE allows.
  EXPECT_EQ(bridge->seen, "the code|43|http://127.0.0.1:|kelmora");
  EXPECT_EQ(bridge->reinit, "srv");
  // The address already has a query, so the tool's parameters are joined with "&" and x=1 is kept.
  EXPECT_TRUE(browser->opened.starts_with(
      "https://auth.example/authorize?x=1&response_type=code&client_id=kelmora"));
  EXPECT_TRUE(browser->opened.ends_with("&scope=a%20b"));
  EXPECT_EQ(out.output.find("tok-"), std::string::npos);
  EXPECT_NE(browser->last_page->find("<h2>Authentication complete.</h2>"), std::string::npos);

  // Refused before a browser is opened, so there is no thread to join.
  EXPECT_EQ(call("mcp_auth", {{"server_name", "srv"},
                              {"auth_url", "file:///etc/passwd"},
                              {"token_url", "https://t"}}),
            ToolOutcome::error("mcp_auth: auth_url and token_url must be http or https URLs"));
  // The server's error comes back decoded, a byte that is no UTF-8 as U+FFFD.
  browser->redirect_query = "error=access_denied%e9&error_description=no+way";
  // In the redirect "+" stands for a blank, and %e9 alone is not valid UTF-8, so it turns into the
  // replacement character.
  auto refused = call(
      "mcp_auth", {{"server_name", "srv"}, {"auth_url", "http://a"}, {"token_url", "http://t"}});
  browser->thread.join();
  EXPECT_EQ(refused, ToolOutcome::error("mcp_auth: OAuth callback failed: OAuth error from server: "
                                        "access_denied\uFFFD \u2014 no way"));
  // The page the user sees says so too, without the server's words in it.
  EXPECT_NE(browser->last_page->find("<h2>Authentication failed.</h2>"), std::string::npos)
      << *browser->last_page;
  EXPECT_EQ(browser->last_page->find("no way"), std::string::npos);
  // Keeps the wait for a callback short, as the sign-in below cannot succeed. In whole seconds 300
  // ms is 0, hence "within 0s" in the message.
  detail::set_mcp_auth_wait_for_testing(std::chrono::milliseconds(300));
  browser->redirect_query = "code=the%20code";
  // Now the last callback carries a wrong state too. None is accepted and the wait runs out, even
  // though a code was sent.
  browser->state_override = "forged";
  auto timeout = call(
      "mcp_auth", {{"server_name", "srv"}, {"auth_url", "http://a"}, {"token_url", "http://t"}});
  browser->thread.join();
  EXPECT_EQ(timeout,
            ToolOutcome::error(
                "mcp_auth: OAuth callback failed: OAuth timeout: no browser callback received "
                "within 0s. Make sure you approved the authorization in the browser."));
  detail::set_mcp_auth_wait_for_testing(std::chrono::seconds(120));
}

}  // namespace
}  // namespace kelmora::agent::tools::testing
