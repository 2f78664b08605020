#include "command_corrections/bridge.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::command_corrections {
namespace {

namespace fs = std::filesystem;
using kelmora_common::testing::LogCapture;
using kelmora_common::testing::TempHome;

// Points KELMORA_THEFUCK_BRIDGE at a bridge for the life of the object.
class BridgeEnv {
 public:
  explicit BridgeEnv(const fs::path& bridge) {
    setenv("KELMORA_THEFUCK_BRIDGE", bridge.c_str(), 1);
  }
  ~BridgeEnv() { unsetenv("KELMORA_THEFUCK_BRIDGE"); }
};

fs::path write_script(const fs::path& path, std::string_view body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// A fake bridge: `serve` is the loop body run per request line in serve mode, and
// a one-shot run leaves a marker and prints `one_shot`.
fs::path fake_bridge(const TempHome& home, std::string_view first_line, std::string_view serve,
                     std::string_view one_shot) {
  std::string body = "if [ \"$1\" = --serve ]; then\n  echo '" + std::string(first_line) +
                     "'\n  while read line; do\n" + std::string(serve) +
                     "\n  done\nelse\n  cat >/dev/null\n  touch '" +
                     (home.root() / "one-shot-ran").string() + "'\n  printf '%s' '" +
                     std::string(one_shot) + "'\nfi\n";
  return write_script(home.root() / "bridge" / "fake-bridge", body);
}

// Waits for a process to end through a pidfd, which becomes readable at its exit.
bool wait_for_exit(pid_t pid) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd pfd{fd, POLLIN, 0};
  bool exited = ::poll(&pfd, 1, 20000) == 1;
  ::close(fd);
  return exited;
}

constexpr BridgeTimeouts kShort{std::chrono::seconds(20), std::chrono::milliseconds(500),
                                std::chrono::seconds(20)};

TEST(CorrectionBridge, RequestLineIsCompactWithSortedKeys) {
  EXPECT_EQ(request_json({"gti status", "x", "C:\\work", 1}),
            R"({"command":"gti status","cwd":"C:\\work","exit_code":1,"output":"x"})");
  EXPECT_NE(request_json({"a", "", "/", -2}).find(R"("exit_code":-2)"), std::string::npos);

  auto output_of = [](const std::string& output) {
    auto json = nlohmann::json::parse(request_json({"a", output, "/", 1}));
    return json["output"].get<std::string>();
  };
  EXPECT_EQ(output_of(std::string(20000, 'a')), std::string(16384, 'a'));
  std::string euros;
  for (int i = 0; i < 10000; ++i) euros += "€";
  EXPECT_EQ(output_of(euros), euros);
  std::string many_euros = euros + euros;
  EXPECT_EQ(output_of(many_euros).size(), 16384u * 3);
  EXPECT_EQ(output_of("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

TEST(CorrectionBridge, ParsesAnswers) {
  const struct {
    const char* answer;
    std::optional<Correction> expected;
  } cases[] = {
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"null\n", std::nullopt},
      {R"({"corrected_command":"   ","rule":"r"})", std::nullopt},
      {R"({"corrected_command":"git push"})", std::nullopt},
      {R"({"corrected_command":"a","rule":"r","rule":"s"})", std::nullopt},
      {R"({"corrected_command":1,"rule":"r"})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"corrected_command":"git push","rule":"git_push","extra":true})",
       Correction{"git push", "(git_push)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bridge_answer(c.answer), c.expected) << c.answer;
}

TEST(CorrectionBridge, SearchDirectoriesAndEnvironmentOverride) {
  TempHome home;
  auto app = home.root() / "App" / "Contents" / "bin";
  fs::create_directories(app);
  fs::create_directories(home.root() / "App" / "Contents" / "share" / "kelmora");
  auto dirs = bridge_search_dirs(app);
  ASSERT_EQ(dirs.size(), 4u);
  EXPECT_EQ(dirs[0], app);
  EXPECT_EQ(dirs[1], app / "resources");
  EXPECT_EQ(dirs[2], home.root() / "App" / "Contents" / "Resources");
  EXPECT_EQ(dirs[3], fs::canonical(home.root() / "App" / "Contents" / "share" / "kelmora"));

  auto bridge = write_script(home.root() / "b" / "bridge", "exit 0\n");
  {
    BridgeEnv env(bridge);
    EXPECT_EQ(locate_bridge(), BridgeCommand(BridgeProgram{bridge}));
  }
  // No interpreter on PATH keeps the search past the override quick.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (home.root() / "empty").c_str(), 1);
  for (const fs::path& ignored : {home.root() / "b", home.root() / "missing"}) {
    BridgeEnv env(ignored);
    auto found = locate_bridge();
    EXPECT_FALSE(found && *found == BridgeCommand(BridgeProgram{ignored}));
  }
  setenv("PATH", saved_path.c_str(), 1);
}

TEST(CorrectionBridge, RealThefuckCorrectsGitComit) {
  TempHome home;
  auto repo = home.root() / "repo";
  fs::create_directories(repo);
  kelmora_common::SpawnOptions git;
  git.argv = {"git", "init", "-q", repo.string()};
  ASSERT_TRUE(kelmora_common::run_process(git));
  git.argv = {"git", "comit"};
  git.cwd = repo;
  auto failed = kelmora_common::run_process(git);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->status.success());

  BridgeEnv env(kelmora_common::testing::source_dir() /
                "app/src/command_corrections/bridge/thefuck_bridge.py");
  CorrectionBridge bridge;
  LogCapture logs;
  ASSERT_TRUE(bridge.warm_up());
  EXPECT_TRUE(logs.contains("[corrections] bridge warmed in "));
  auto pid = bridge.session_pid();
  ASSERT_TRUE(pid);

  auto correction = bridge.request({"git comit", failed->err + failed->out, repo, 1});
  ASSERT_TRUE(correction);
  EXPECT_EQ(correction->command, "git commit");
  EXPECT_EQ(correction->label, "(git_not_command)");
  EXPECT_EQ(bridge.session_pid(), pid);  // the warm session answered

  EXPECT_FALSE(bridge.request({"git comit", "", repo, 0}));
  ASSERT_TRUE(bridge.warm_up());  // a session in the slot: nothing new starts
  EXPECT_EQ(bridge.session_pid(), pid);
  // The user's thefuck configuration was neither made nor touched.
  EXPECT_FALSE(fs::exists(home.config() / "thefuck"));
  EXPECT_FALSE(fs::exists(home.home() / ".config" / "thefuck"));
}

// One key accepts a correction: it must change what runs and must not bring in a program
// that deletes, overwrites or formats, nor a write to a file, that the command did not ask for.
TEST(CorrectionBridge, RefusesDestructiveAndNoOpCorrections) {
  struct Case {
    std::string_view command, corrected;
    bool accepted;
  };
  const Case cases[] = {
      {"gti status", "git status", true},
      {"third question gamma", "shred question gamma", false},
      {"dd_tool x", "dd x", false},
      {"mkfs.etx4 /dev/x", "mkfs.ext4 /dev/x", true},  // asked for already
      {"mkdri x", "mkfs.ext4 x", false},
      {"trunc -s0 f", "truncate -s0 f", false},
      {"lss", "sudo rm -rf lss", false},
      {"cd pojr", "mkdir -p pojr && cd pojr", true},
      {"cd pojr", "cd proj; rm -r pojr", false},
      {"cat a", "cat a > b", false},
      {"cat a 2>x", "cat a 2>x | less", true},
      {"ls /usr/bni", "ls /usr/bin", true},
      {"rm fiel", "rm file", true},
      {"echo [a] 'b' (c) \"d\" {e}", "echo [a] \"b\" (c) \"d\" {e}", false},
      {"echo 'x'", "  echo 'x' ", false},
      {"echo '$HOME'", "echo \"$HOME\"", true},  // the quotes change what runs
      // A program after the shell's own words, a wrapper's options, or inside a
      // substitution or a quoted script runs as much as the first word does.
      {"if true; then trncate -s0 f; fi", "if true; then truncate -s0 f; fi", false},
      {"ls && ! trncate f", "ls && ! truncate f", false},
      {"while true; do sherd x; done", "while true; do shred x; done", false},
      {"sudo -u root rn x", "sudo -u root rm x", false},
      {"ls | xargs rn", "ls | xargs rm", false},
      {"echo `rn x`", "echo `rm x`", false},
      {"echo \"$(rn x)\"", "echo \"$(rm x)\"", false},
      {"eval 'rn x'", "eval 'rm x'", false},
      {"ssh host 'ls; rn x'", "ssh host 'ls; rm x'", false},
      {"git comit -m 'drop the rm call'", "git commit -m 'drop the rm call'", true},
      {"echo then rn", "echo then rm", true},
      // The shell's own commands are not taken apart into programs.
      {"exit", "ex it", false},
      {"export PATH", "ex port PATH", false},
      {"ls && exit", "ls && ex it", false},
      {"exit; exit", "exit; ex it", false},
      {"source ~/.bashrc", "sourc e ~/.bashrc", false},
      {"cd /no/such && ls", "cd /usr && ls", true},
      {"exti", "exit", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acceptable_correction(c.command, c.corrected), c.accepted)
        << c.command << " -> " << c.corrected;
  }
}

// The real rule set through our bridge: a typo of an installed program or of an existing
// folder gets the nearest one, never a destructive or far-off one, and a rule that looks a
// program up on the path finds it.
TEST(CorrectionBridge, RealThefuckOffersTheNearestProgramOrFolder) {
  TempHome home;
  fs::create_directories(home.home() / "proj");
  fs::create_directories(home.home() / "repo");
  BridgeEnv env(kelmora_common::testing::source_dir() /
                "app/src/command_corrections/bridge/thefuck_bridge.py");
  CorrectionBridge bridge;
  struct Case {
    std::string command, output;
    std::int32_t exit_code;
    std::optional<std::string> corrected;
  };
  const std::string home_dir = home.home().string();
  const Case cases[] = {
      {"gti status", "bash: gti: command not found", 127, "git status"},
      {"gti status", "zsh:1: command not found: gti", 127, "git status"},
      {"gti status", "fish: Unknown command: gti", 127, "git status"},
      {"gti status", "sh: 1: gti: not found", 127, "git status"},
      // The program the shell names is the one replaced, not the line's first word (cd is
      // a builtin, found on no path, with cc one letter away).
      {"cd /usr/share && ls | head -3 && gti status", "bash: line 1: gti: command not found", 127,
       "cd /usr/share && ls | head -3 && git status"},
      {"LANG=C gti status", "bash: gti: command not found", 127, "LANG=C git status"},
      {"cd x", "wget: ERROR 404: not found", 8, std::nullopt},
      {"third question gamma", "bash: third: command not found", 127, std::nullopt},
      {"cd ~/pojr", "bash: cd: " + home_dir + "/pojr: No such file or directory", 1, "cd ~/proj"},
      {"cd " + home_dir + "/rpeo", "bash: cd: " + home_dir + "/rpeo: No such file or directory", 1,
       "cd " + home_dir + "/repo"},
      {"echo [a] 'b' (c) \"d\" {e}", "bash: syntax error near unexpected token `('", 2,
       std::nullopt},
      // Options do not make a missing file exist; they may make a missing folder.
      {"ls /nonexistent", "ls: cannot access '/nonexistent': No such file or directory", 2,
       std::nullopt},
      {"cat " + home_dir + "/absent", "cat: " + home_dir + "/absent: No such file or directory", 1,
       std::nullopt},
      {"mkdir " + home_dir + "/new/inner",
       "mkdir: cannot create directory \u2018" + home_dir +
           "/new/inner\u2019: No such file or directory",
       1, "mkdir -p " + home_dir + "/new/inner"},
      // A rule that looks a program up on the path: xdg-open is there, so it is used.
      {"yarn help clean",
       "Visit https://yarnpkg.com/en/docs/cli/clean for documentation about this command.", 1,
       "xdg-open https://yarnpkg.com/en/docs/cli/clean"},
  };
  for (const Case& c : cases) {
    const auto correction = bridge.request({c.command, c.output, home.home(), c.exit_code});
    EXPECT_EQ(correction ? std::optional(correction->command) : std::nullopt, c.corrected)
        << c.command;
  }
}

// Runs the Python `code` with the bridge script loaded as the module `bridge`, reading
// `input`.
kelmora_common::Result<kelmora_common::ProcessOutput> with_bridge_script(std::string_view code,
                                                                         std::string_view input) {
  kelmora_common::SpawnOptions python;
  python.argv = {"/usr/bin/python3", "-c",
                 "import importlib.util, sys\n"
                 "spec = importlib.util.spec_from_file_location('bridge', sys.argv[1])\n"
                 "bridge = importlib.util.module_from_spec(spec)\n"
                 "spec.loader.exec_module(bridge)\n" +
                     std::string(code),
                 (kelmora_common::testing::source_dir() /
                  "app/src/command_corrections/bridge/thefuck_bridge.py")
                     .string()};
  return kelmora_common::run_process(python, input);
}

// The bridge script's own filter, asked directly: the destructive programs a line runs,
// wherever its operators put them (the lexer hands over ";(" or "|`" as one token).
TEST(CorrectionBridge, TheBridgeFindsDestructiveProgramsBehindAnyOperator) {
  struct Case {
    std::string line, found;
  };
  const Case cases[] = {
      {"ls;(rm x)", "rm"},          {"ls&&(rm x)", "rm"},       {"ls |`rm x`", "rm"},
      {"ls 2>&1|shred x", "shred"}, {"echo x >&2; rm y", "rm"}, {"cat a >| b", "redirect"},
      {"echo ok >&2", ""},          {"ls; echo rm", ""},
  };
  std::string input;
  for (const Case& c : cases) input += c.line + "\n";
  const auto ran = with_bridge_script(
      "for line in sys.stdin.read().splitlines():\n"
      "    print(' '.join(sorted(bridge.destructive_parts(line))))\n",
      input);
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_TRUE(ran->status.success()) << ran->err;
  std::vector<std::string> lines;
  std::istringstream out(ran->out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases)) << ran->out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i].found) << cases[i].line;
  }
}

// Bash itself tells which lines run a deleting program: with stand-ins on PATH that only
// note they ran, every line in which bash ran one is refused, by the program's check and
// by the bridge's own.
TEST(CorrectionBridge, EveryLineInWhichBashRunsADeletingProgramIsRefused) {
  TempHome home;
  const fs::path bin = home.root() / "bin";
  const fs::path work = home.root() / "work";
  const fs::path ran = home.root() / "ran";
  fs::create_directories(work);
  for (const char* program : {"rm", "shred", "truncate"}) {
    write_script(bin / program, "echo ran >> '" + ran.string() + "'\n");
  }
  const std::string_view templates[] = {
      "{P}",
      "if true; then {P}; fi",
      "if {P}; then :; fi",
      "while {P}; do break; done",
      "until {P}; do :; done",
      "! {P}",
      "{ {P}; }",
      "( {P} )",
      "true && {P}",
      "false || {P}",
      "true;{P}",
      "true | {P}",
      "true |& {P}",
      "true;({P})",
      "true&&({P})",
      "true|`{P}`",
      "true\n{P}",
      "echo `{P}`",
      "echo $({P})",
      "echo \"$({P})\"",
      "echo \"`{P}`\"",
      "echo $(echo; {P})",
      "x=$({P})",
      "cat <({P})",
      "eval '{P}'",
      "eval {P}",
      "bash -c '{P}'",
      "sh -c \"true; {P}\"",
      "env {P}",
      "env -i PATH=$PATH {P}",
      "nice -n 1 {P}",
      "nohup {P}",
      "time -p {P}",
      "command {P}",
      "exec {P}",
      "echo x | xargs {P}",
      "FOO=1 {P}",
      "LANG=C env {P}",
      "case x in x) {P};; esac",
      "for i in 1; do {P}; done",
      "f() { {P}; }; f",
      "function f { {P}; }; f",
      "[[ 1 ]] && {P}",
      "coproc {P}",
  };
  const std::string programs[] = {"rm", "'rm'", "\\rm", (bin / "shred").string(), "truncate -s0"};
  std::vector<std::string> run;
  std::size_t lines = 0;
  for (const std::string_view shape : templates) {
    for (const std::string& program : programs) {
      std::string line(shape);
      line.replace(line.find("{P}"), 3, program + " f");
      ++lines;
      fs::remove(ran);
      kelmora_common::SpawnOptions bash;
      bash.argv = {"/bin/bash", "-c", line + "\nwait"};
      bash.cwd = work;
      bash.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
      ASSERT_TRUE(kelmora_common::run_process(bash, {}, std::chrono::seconds(30))) << line;
      if (fs::exists(ran)) run.push_back(line);
    }
  }
  // The stand-ins ran for most lines, so the checks below judge real cases.
  ASSERT_GT(run.size(), lines * 3 / 4);
  for (const std::string& line : run) EXPECT_FALSE(acceptable_correction("true", line)) << line;

  std::string input;
  for (const std::string& line : run) input += line + '\0';
  const auto judged = with_bridge_script(
      "for line in sys.stdin.read().split('\\0')[:-1]:\n"
      "    print(int(bridge.acceptable('true', line)))\n",
      input);
  ASSERT_TRUE(judged) << judged.error().message();
  ASSERT_TRUE(judged->status.success()) << judged->err;
  std::istringstream answers(judged->out);
  std::size_t i = 0;
  for (std::string answer; std::getline(answers, answer); ++i) {
    ASSERT_LT(i, run.size());
    EXPECT_EQ(answer, "0") << "the bridge accepts: " << run[i];
  }
  EXPECT_EQ(i, run.size()) << judged->out;
}

// The bridge's own filter holds without ours: a correction that brings in a destructive
// program, in any place a program runs, is never the answer (another rule's may be).
TEST(CorrectionBridge, TheBridgeRefusesAProgramBroughtInAfterTheShellsWords) {
  TempHome home;
  BridgeEnv env(kelmora_common::testing::source_dir() /
                "app/src/command_corrections/bridge/thefuck_bridge.py");
  const auto command = locate_bridge();
  ASSERT_TRUE(command);
  auto session = BridgeSession::start(*command, std::chrono::seconds(60));
  ASSERT_TRUE(session) << session.error().message();
  const auto answer_for = [&](const std::string& line, const std::string& program) {
    const auto answer = session->exchange(
        request_json({line, "bash: " + program + ": command not found", home.root(), 127}),
        std::chrono::seconds(60));
    EXPECT_TRUE(answer.line) << line << ": " << answer.error;
    return answer.line ? parse_bridge_answer(*answer.line) : std::nullopt;
  };
  const auto kept = answer_for("if true; then gti status; fi", "gti");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->command, "if true; then git status; fi");
  for (const std::string line : {"if true; then trncate -s0 f; fi", "ls && ! trncate f",
                                 "while true; do trncate -s0 f; done"}) {
    const auto answer = answer_for(line, "trncate");
    EXPECT_TRUE(!answer || answer->command.find("truncate") == std::string::npos)
        << line << " -> " << answer->command;
  }
  // Nor does it take the shell's own command apart into a program and its argument.
  for (const std::string line : {"exit", "ls && exit"}) {
    const auto answer = session->exchange(
        request_json({line, "There are stopped jobs.", home.root(), 1}), std::chrono::seconds(60));
    ASSERT_TRUE(answer.line) << line << ": " << answer.error;
    const auto correction = parse_bridge_answer(*answer.line);
    EXPECT_TRUE(!correction || correction->command.find("ex it") == std::string::npos)
        << line << " -> " << correction->command;
  }
}

// The rule set's settings reach the bridge through its environment.
TEST(CorrectionBridge, SettingsGoThroughTheBridgesEnvironment) {
  TempHome home;
  const std::string answer =
      R"(printf '{"corrected_command":"%s %s","rule":"env"}\n' "$THEFUCK_REQUIRE_CONFIRMATION" )"
      R"("$THEFUCK_NO_COLORS")";
  BridgeEnv env(write_script(home.root() / "bridge" / "env-bridge",
                             "[ \"$1\" = --serve ] && echo ready\nwhile read line; do\n" + answer +
                                 "\n[ \"$1\" = --serve ] || exit 0\ndone\n" + answer + "\n"));
  CorrectionBridge bridge(kShort);
  auto served = bridge.request({"bad", "out", home.root(), 1});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->command, "false true");
}

// Where no bridge is installed, the search (with its interpreter probes) runs once; later
// requests and the warm-up remember that there is none.
TEST(CorrectionBridge, AMissingBridgeIsLookedForOnce) {
  TempHome home;
  const fs::path fakes = home.root() / "fake-python";
  const fs::path probes = home.root() / "probes.txt";
  for (const char* name : {"python3", "python"}) {
    write_script(fakes / name, "echo \"$0\" >> '" + probes.string() + "'\nexit 1\n");
  }
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", fakes.c_str(), 1);
  unsetenv("KELMORA_THEFUCK_BRIDGE");
  CorrectionBridge bridge(kShort);
  EXPECT_FALSE(bridge.request({"gti", "out", home.root(), 1}));
  EXPECT_FALSE(bridge.request({"gti", "out", home.root(), 1}));
  EXPECT_FALSE(bridge.warm_up());
  EXPECT_FALSE(bridge.bridge_command());
  setenv("PATH", saved_path.c_str(), 1);
  std::ifstream in(probes);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(fs::path(line).filename());
  EXPECT_EQ(lines, (std::vector<std::string>{"python3", "python"}));
}

TEST(CorrectionBridge, ExitedBridgeIsReplaced) {
  TempHome home;
  BridgeEnv env(fake_bridge(home, "ready",
                            R"(echo '{"corrected_command":"fixed","rule":"r"}'; exit 0)", "null"));
  CorrectionBridge bridge(kShort);
  auto first = bridge.request({"bad", "out", home.root(), 1});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->command, "fixed");
  auto pid = bridge.session_pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(wait_for_exit(*pid));
  // The bridge exited after its answer; the next request starts another one.
  auto second = bridge.request({"bad", "out", home.root(), 1});
  ASSERT_TRUE(second);
  EXPECT_NE(bridge.session_pid(), pid);
  EXPECT_FALSE(fs::exists(home.root() / "one-shot-ran"));
}

TEST(CorrectionBridge, LiveNoCorrectionIsFinal) {
  TempHome home;
  BridgeEnv env(
      fake_bridge(home, "ready", "echo null", R"({"corrected_command":"other","rule":"r"})"));
  CorrectionBridge bridge(kShort);
  EXPECT_FALSE(bridge.request({"bad", "", home.root(), 1}));
  EXPECT_FALSE(fs::exists(home.root() / "one-shot-ran"));
}

TEST(CorrectionBridge, HungBridgeIsKilledAndOneShotAnswers) {
  TempHome home;
  BridgeEnv env(fake_bridge(home, "bridge ready now", "sleep 30",
                            R"({"corrected_command":"one shot","rule":"r"})"));
  CorrectionBridge bridge(kShort);
  auto correction = bridge.request({"bad", "", home.root(), 1});
  ASSERT_TRUE(correction);
  EXPECT_EQ(correction->command, "one shot");
  EXPECT_TRUE(fs::exists(home.root() / "one-shot-ran"));
  EXPECT_FALSE(bridge.session_pid());
}

TEST(CorrectionBridge, BridgeThatPrintsSomethingElseFirstFailsToStart) {
  TempHome home;
  BridgeEnv env(fake_bridge(home, "hello", "echo null", "null"));
  CorrectionBridge bridge(kShort);
  LogCapture logs;
  auto warmed = bridge.warm_up();
  ASSERT_FALSE(warmed);
  EXPECT_EQ(warmed.error().message(), "failed to spawn bridge --serve");
  EXPECT_TRUE(logs.contains("[corrections] bridge warm failed: failed to spawn bridge --serve"));
  EXPECT_FALSE(bridge.session_pid());
}

}  // namespace
}  // namespace kelmora::command_corrections
