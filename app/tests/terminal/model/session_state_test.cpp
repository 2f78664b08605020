#include <gtest/gtest.h>

#include <cmath>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_pty/session.hpp"
#include "session_fixture.hpp"

namespace kelmora::terminal::model {
namespace {

using namespace std::chrono_literals;
using kelmora_shell_hooks::ShellKind;
using testing::count_of;
using testing::kFence;
using testing::kinds;
using testing::report;
using testing::SessionFixture;
using testing::texts;
namespace se = session_event;

constexpr std::size_t kBlocksChanged = 1;
constexpr std::size_t kBlockFinished = 2;
constexpr std::size_t kCommandFinished = 3;
constexpr std::size_t kSessionInfoChanged = 6;

struct RecordingResizer final : PtyResizer {
  void resize(std::uint16_t rows, std::uint16_t cols) override { calls.emplace_back(rows, cols); }
  std::vector<std::pair<std::uint16_t, std::uint16_t>> calls;
};

TEST(SessionStateTest, InitialValuesFollowTheCellSize) {
  SessionFixture f;
  EXPECT_EQ(f.state.cols, 91);  // floor(728 / 8)
  EXPECT_EQ(f.state.rows, 29);  // floor(468 / 16)
  EXPECT_EQ(f.state.terminal.active().cols(), 91u);
  EXPECT_TRUE(f.state.clear_on_first_prompt);
  EXPECT_FALSE(SessionFixture(ShellKind::Unknown).state.clear_on_first_prompt);
  const TerminalSessionState tiny(SessionConfig{"/", 0.1f, 500, ShellKind::Zsh, "", nullptr});
  EXPECT_EQ(tiny.cell_width, 1.0f);
  EXPECT_EQ(tiny.rows, 1);
}

TEST(SessionStateTest, FirstPromptWipesTheBootstrapEcho) {
  SessionFixture f;
  EXPECT_TRUE(f.feed("$  builtin source '/run/kelmora/kelmora_hooks.bash'\r\n").empty());
  const auto events = f.feed(report("precmd;0;/tmp") + "$ ");
  EXPECT_TRUE(f.state.first_prompt_seen);
  EXPECT_FALSE(f.state.clear_on_first_prompt);
  EXPECT_EQ(f.state.cwd, "/tmp");
  EXPECT_EQ(f.prompt_text(), "$\n");
  EXPECT_EQ(count_of<se::SessionInfoChanged>(events), 2u);  // first prompt, directory
  EXPECT_EQ(count_of<se::ContentChanged>(events), 1u);
}

TEST(SessionStateTest, ShellWithoutHooksFallsBackToAPlainTerminal) {
  SessionFixture f;
  EXPECT_TRUE(f.feed("bash-5.2$ ").empty());
  ASSERT_TRUE(f.state.check_hook_fallback().has_value());
  f.clock.advance(kHookFallbackDelay);
  EXPECT_FALSE(f.state.check_hook_fallback().has_value());
  auto events = f.state.take_events();
  EXPECT_EQ(count_of<se::ContentChanged>(events), 1u);
  EXPECT_FALSE(f.state.clear_on_first_prompt);
  EXPECT_EQ(f.prompt_text(), "bash-5.2$\n");
  EXPECT_EQ(count_of<se::ContentChanged>(f.feed("x")), 1u);
  // Hooks that come late still work, without wiping what is shown.
  f.feed(report("precmd;0;/"));
  EXPECT_TRUE(f.state.first_prompt_seen);
  EXPECT_EQ(f.prompt_text(), "bash-5.2$ x\n");
}

TEST(SessionStateTest, CommandBecomesABlockWithExitCodeAndDuration) {
  SessionFixture f;
  f.start();
  auto events = f.feed(report("preexec;ls -la"));
  EXPECT_EQ(kinds(events), (std::vector<std::size_t>{kBlocksChanged}));
  ASSERT_EQ(f.state.blocks.size(), 1u);
  EXPECT_EQ(f.state.running_block, 0u);
  f.feed("file1\r\nfile2\r\n");
  EXPECT_EQ(f.state.blocks[0].live_line_count, 3u);
  f.clock.advance(1234ms);
  events = f.feed(report("precmd;2;/") + kFence + "$ ");
  EXPECT_EQ(kinds(events), (std::vector<std::size_t>{kBlocksChanged, kCommandFinished,
                                                     kBlocksChanged, kBlockFinished}));
  const Block& block = f.state.blocks[0];
  EXPECT_EQ(block.command, "ls -la");
  EXPECT_EQ(block.status, BlockStatus::finished(2));
  EXPECT_EQ(block.duration_ms, 1234u);
  EXPECT_FALSE(block.terminal.has_value());
  EXPECT_EQ(texts(*block.output), (std::vector<std::string>{"file1", "file2"}));
  ASSERT_TRUE(block.context);
  EXPECT_EQ(block.context->exit_code, 2);
  EXPECT_TRUE(block.context->failed);
  EXPECT_EQ(block.context->output_text, "file1\nfile2");
  EXPECT_FALSE(f.state.draining_block.has_value());
  EXPECT_EQ(f.prompt_text(), " $\n");  // the fence cell, then the prompt
}

// A BEL rings the bell whether the prompt (a completion with no match) or a running
// command printed it; the rings are the bell's own, no session event.
TEST(SessionStateTest, ABelRingsTheBellAtThePromptAndInACommand) {
  int rings = 0;
  kelmora_common::ManualClock clock;
  TerminalSessionState state(
      SessionConfig{"/", 8, 16, ShellKind::Bash, testing::kToken, &clock, [&] { ++rings; }});
  const ColorTable colors = ColorTable::default_dark();
  state.feed(report("precmd;0;/"), colors);
  state.feed("\a", colors);
  EXPECT_EQ(rings, 1);
  state.feed(report("preexec;printf '\\a'"), colors);
  ASSERT_TRUE(state.running_block.has_value());
  state.feed("\a", colors);
  EXPECT_EQ(rings, 2);
}

// Once sealed blocks have freed kMemoryReleaseRows rows, the session asks once for their
// memory to be given back; a few short commands, whose rows the next block takes over, do
// not ask.
TEST(SessionStateTest, SealedBlocksAskForTheirFreedMemoryToBeGivenBack) {
  SessionFixture f;
  f.start();
  auto run = [&](std::size_t lines) {
    f.feed(report("preexec;gen"));
    std::string out;
    // Not plain ASCII, so that the rows are kept as cells and handed on to the next block.
    for (std::size_t i = 0; i < lines; ++i) out += "s\xc3\xb6me output\r\n";
    f.feed(out);
    f.feed(report("precmd;0;/") + kFence + "$ ");
    ASSERT_FALSE(f.state.blocks.back().terminal.has_value());
  };
  for (int i = 0; i < 5; ++i) run(200);
  EXPECT_FALSE(f.state.take_memory_release());

  run(kSpareRowLimit + kMemoryReleaseRows);
  EXPECT_TRUE(f.state.take_memory_release());
  EXPECT_FALSE(f.state.take_memory_release());

  run(kSpareRowLimit + kMemoryReleaseRows / 2);
  EXPECT_FALSE(f.state.take_memory_release());
  run(kSpareRowLimit + kMemoryReleaseRows / 2);
  EXPECT_TRUE(f.state.take_memory_release());
}

// Fed from the output thread, a session whose owner gives memory back elsewhere hands it
// each release that is due, and gives nothing back on the feeding thread itself.
TEST(SessionStateTest, DueMemoryReleasesGoToTheOwnersReleaseHook) {
  int releases = 0;
  kelmora_common::ManualClock clock;
  SessionConfig config{"/", 8, 16, ShellKind::Bash, testing::kToken, &clock};
  config.release_memory = [&] { ++releases; };
  SharedSession session(std::move(config));
  const ColorTable colors = ColorTable::default_dark();
  auto feed = [&](const std::string& bytes) {
    session.feed_output(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), colors);
  };
  auto run = [&](std::size_t lines) {
    feed(report("preexec;gen"));
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) out += "s\xc3\xb6me output\r\n";
    feed(out);
    feed(report("precmd;0;/") + kFence + "$ ");
  };
  feed(report("precmd;0;/"));
  run(200);
  EXPECT_EQ(releases, 0);
  run(kSpareRowLimit + kMemoryReleaseRows);
  EXPECT_EQ(releases, 1);
  std::lock_guard lock(session.mutex);
  EXPECT_FALSE(session.state.take_memory_release());
}

// The shell ends during its last command (`exit`): no prompt report comes, so the block
// ends with the shell's code and is sealed at once; a shell started next in the session
// has its bootstrap echo wiped at its first prompt like the first shell.
TEST(SessionStateTest, TheShellsEndFinishesItsLastCommandAndANextShellStartsClean) {
  SessionFixture f;
  f.start();
  f.feed(report("preexec;exit 3"));
  f.feed("logout\r\n");
  f.state.on_shell_exit(3, f.colors);
  const auto events = f.state.take_events();
  EXPECT_EQ(kinds(events), (std::vector<std::size_t>{kBlocksChanged, kCommandFinished,
                                                     kBlocksChanged, kBlockFinished}));
  ASSERT_EQ(f.state.blocks.size(), 1u);
  const Block& block = f.state.blocks[0];
  EXPECT_EQ(block.status, BlockStatus::finished(3));
  ASSERT_TRUE(block.context);
  EXPECT_EQ(block.context->exit_code, 3);
  EXPECT_EQ(texts(*block.output), (std::vector<std::string>{"logout"}));
  EXPECT_FALSE(f.state.running_block.has_value());
  EXPECT_FALSE(f.state.draining_block.has_value());

  // The user reads the notice a while before starting the next shell: its hooks still get
  // their whole while, counted from its start.
  f.clock.advance(kHookFallbackDelay * 3);
  EXPECT_FALSE(f.state.check_hook_fallback().has_value());
  f.state.on_shell_start();
  EXPECT_TRUE(f.feed("$  builtin source '/run/kelmora/kelmora_hooks.bash'\r\n").empty());
  f.feed(report("precmd;0;/tmp") + "$ ");
  EXPECT_TRUE(f.state.first_prompt_seen);
  EXPECT_EQ(f.prompt_text(), "$\n");

  // With no command running the end changes no block.
  f.state.on_shell_exit(0, f.colors);
  EXPECT_EQ(kinds(f.state.take_events()), std::vector<std::size_t>{});
}

TEST(SessionStateTest, OutputWrittenRightAfterTheReportsLandsWhereTheyPoint) {
  // A fast command's first output can share a chunk with its preexec report, and fish's
  // prompt text shares one with its precmd report.
  SessionFixture f(ShellKind::Fish);
  f.start();
  f.feed(report("preexec;echo hi") + "hi\r\n");
  f.feed("more\r\n" + report("precmd;0;/") + "> ");
  ASSERT_EQ(f.state.blocks.size(), 1u);
  EXPECT_EQ(texts(*f.state.blocks[0].output), (std::vector<std::string>{"hi", "more"}));
  EXPECT_TRUE(f.state.blocks[0].context);  // sealed at its prompt, not one command late
  EXPECT_NE(f.prompt_text().find(">"), std::string::npos);
}

// Every split of the stream around the precmd report and the fence cuts the same block.
TEST(SessionStateTest, FenceFoundAtEverySplit) {
  const std::string stream = "tail of output\r\n" + report("precmd;0;/") + kFence + "$ ";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    for (std::size_t cut2 = cut; cut2 <= stream.size(); cut2 += 7) {
      SessionFixture f;
      f.start();
      f.feed(report("preexec;make"));
      std::vector<SessionEvent> events = f.feed(stream.substr(0, cut));
      for (auto& e : f.feed(stream.substr(cut, cut2 - cut))) events.push_back(std::move(e));
      for (auto& e : f.feed(stream.substr(cut2))) events.push_back(std::move(e));
      ASSERT_EQ(f.state.blocks.size(), 1u);
      const Block& block = f.state.blocks[0];
      ASSERT_TRUE(block.context) << "cuts " << cut << "," << cut2;
      EXPECT_EQ(texts(*block.output), (std::vector<std::string>{"tail of output"}))
          << "cuts " << cut << "," << cut2;
      EXPECT_EQ(count_of<se::BlockFinished>(events), 1u) << "cuts " << cut << "," << cut2;
      EXPECT_EQ(f.prompt_text(), " $\n") << "cuts " << cut << "," << cut2;
    }
  }
}

TEST(SessionStateTest, FenceSplitBetweenChunksIsFoundThroughTheCarriedTail) {
  SessionFixture f;
  f.start();
  f.feed(report("preexec;make"));
  f.feed("out\r\n" + report("precmd;0;/"));
  ASSERT_EQ(f.state.draining_block, 0u);
  // The draining block still receives output until the fence.
  f.feed("late\r\n\x1b[48;2;1");
  EXPECT_EQ(f.state.draining_block, 0u);
  const auto events = f.feed(";2;3m \x1b[49m$ ");
  EXPECT_EQ(count_of<se::BlockFinished>(events), 1u);
  EXPECT_EQ(texts(*f.state.blocks[0].output), (std::vector<std::string>{"out", "late"}));
  // The fence's start went to the block; the prompt terminal still gets it whole.
  EXPECT_EQ(f.prompt_text(), " $\n");
}

// Lines pasted together are submitted as one text, and the shell runs and reports each
// line as a command of its own: every block is titled with its own line. A command that
// spans lines (a loop) is one command, reported by its first word's part only.
TEST(SessionStateTest, PastedLinesGiveEachBlockItsOwnCommand) {
  SessionFixture f;
  f.start();
  f.state.on_preexec("echo one\necho two\necho three\n");  // as the submitted input opens it
  for (const char* line : {"echo one", "echo two", "echo three"}) {
    f.feed(report(std::string("preexec;") + line));
    f.feed(report("precmd;0;/") + kFence);
  }
  std::vector<std::string> commands;
  for (const Block& block : f.state.blocks) commands.push_back(block.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"echo one", "echo two", "echo three"}));

  const std::string loop = "for i in 1 2; do\n  echo $i\ndone";
  f.state.on_preexec(loop);
  f.feed(report("preexec;for i in 1 2"));
  f.feed(report("precmd;0;/") + kFence);
  EXPECT_EQ(f.state.blocks.back().command, loop);
}

// A line the shell refuses (a syntax error) never starts: no preexec report, no clear
// before it, so the shell's echo of the line would lead the output. Only that echo goes,
// however many rows it wrapped over.
TEST(SessionStateTest, TheEchoOfARefusedLineIsNotOutput) {
  const std::string refused = "echo [a] 'b' (c) \"d\" {e}";  // wider than the 16 columns
  SessionFixture f;
  f.start();
  f.state.on_preexec(refused);  // as the submitted input opens it
  f.feed(refused + "\r\nsyntax error\r\n");
  f.feed(report("precmd;2;/") + kFence);
  ASSERT_EQ(f.state.blocks.size(), 1u);
  EXPECT_EQ(texts(*f.state.blocks[0].output), std::vector<std::string>{"syntax error"});

  // A command the shell ran keeps output that happens to repeat its line.
  f.state.on_preexec("cat note");
  f.feed(report("preexec;cat note") + "\x1b[2J\x1b[3J\x1b[H" + "cat note\r\nmore\r\n");
  f.feed(report("precmd;0;/") + kFence);
  ASSERT_EQ(f.state.blocks.size(), 2u);
  EXPECT_EQ(texts(*f.state.blocks[1].output), (std::vector<std::string>{"cat note", "more"}));
}

TEST(SessionStateTest, LaterPrecmdSealsTheStillDrainingBlockFirst) {
  SessionFixture f;
  f.start();
  f.state.next_block_id = 4;
  f.feed(report("preexec;first"));
  f.feed(report("precmd;0;/"));  // no fence: block 4 keeps draining
  f.feed(report("preexec;second"));
  ASSERT_EQ(f.state.running_block, 5u);
  ASSERT_EQ(f.state.draining_block, 4u);
  const auto events = f.feed(report("precmd;2;/"));
  EXPECT_EQ(kinds(events), (std::vector<std::size_t>{kBlocksChanged, kBlockFinished, kBlocksChanged,
                                                     kCommandFinished}));
  EXPECT_EQ(std::get<se::BlockFinished>(events[1]).context->block_id, 4u);
  EXPECT_EQ(f.state.blocks[1].status, BlockStatus::finished(2));
  EXPECT_EQ(f.state.draining_block, 5u);
}

TEST(SessionStateTest, ForgedReportsAreIgnored) {
  using namespace std::string_literals;
  // Reports without the token however they are written, and prompt marks, which only a
  // program can have printed while the hooks report.
  const std::vector<std::string> forged = {
      "\x1b]7979;precmd;0;/etc\x1b\\"s,
      "\x1b]7979;" + std::string(32, '0') + ";precmd;0;/etc\x07",
      "\x1b\x00]7979;precmd;0;/etc\x07"s,
      "\x1b\r]7979;preexec;forged\x07"s,
      "\x1b]79\x00"
      "79;precmd;0;/etc\x07"s,
      "\x1b]79\r79;precmd;0;/etc\x07"s,
      "\x1b]133;D;0\x07\x1b]133;A\x07\x1b]133;B\x07forged\x1b]133;C\x07",
      "\x1b]133;P;cwd=/etc\x07",
  };
  for (const std::string& bytes : forged) {
    SCOPED_TRACE(&bytes - forged.data());
    SessionFixture f;
    f.start();
    f.feed(report("preexec;cat notes.txt"));
    f.feed("line\r\n" + bytes + "next\r\n");
    EXPECT_EQ(f.state.running_block, 0u);
    EXPECT_EQ(f.state.blocks.size(), 1u);
    EXPECT_EQ(f.state.blocks[0].status, BlockStatus::running());
    EXPECT_EQ(f.state.cwd, "/");
    f.feed(report("precmd;3;/") + kFence);
    EXPECT_EQ(f.state.blocks[0].status, BlockStatus::finished(3));
    EXPECT_EQ(texts(*f.state.blocks[0].output).front(), "line");
  }
}

TEST(SessionStateTest, DirectoriesAreTakenAsReported) {
  SessionFixture f;
  f.start();
  f.feed(report("precmd;0;/c/Users/me"));
  EXPECT_EQ(f.state.cwd, "/c/Users/me");
  const auto events = f.feed(report("precmd;0;/c/Users/me"));
  EXPECT_EQ(count_of<se::SessionInfoChanged>(events), 0u);
}

TEST(SessionStateTest, CdPrediction) {
  const std::filesystem::path home = "/home/me";
  EXPECT_EQ(predict_cd_target("cd \"my dir\" && ls", "/work", home), "/work/my dir");
  EXPECT_EQ(predict_cd_target("cd 'a b'", "/work", home), "/work/a b");
  EXPECT_EQ(predict_cd_target("cd", "/work", home), "/home/me");
  EXPECT_EQ(predict_cd_target("cd ~/src", "/work", home), "/home/me/src");
  EXPECT_EQ(predict_cd_target("cd ../x/./y", "/work/sub", home), "/work/x/y");
  EXPECT_EQ(predict_cd_target("cd x | y", "/work", home), "/work/x");
  EXPECT_EQ(predict_cd_target("cd /abs/path", "/work", home), "/abs/path");
  EXPECT_FALSE(predict_cd_target("cd -", "/work", home).has_value());
  EXPECT_FALSE(predict_cd_target("cd", "/work", "").has_value());
  EXPECT_FALSE(predict_cd_target("cdx y", "/work", home).has_value());
  EXPECT_FALSE(predict_cd_target("ls", "/work", home).has_value());

  kelmora_common::testing::TempHome temp;
  SessionFixture f(ShellKind::Bash, temp.root());
  f.feed(report("precmd;0;" + temp.root().string()));
  std::filesystem::create_directory(temp.root() / "sub");
  const auto events = f.feed(report("preexec;cd sub"));
  EXPECT_EQ(f.state.cwd, std::filesystem::canonical(temp.root() / "sub"));
  EXPECT_EQ(count_of<se::SessionInfoChanged>(events), 1u);
}

// The submit opens the block and moves the directory; the shell's report of the same
// command, and then its prompt, leave it there. A "sub" inside "sub" shows a second move,
// which would land in a directory that exists.
TEST(SessionStateTest, ASubmittedCdMovesTheDirectoryOnce) {
  for (const std::string command : {"cd sub", "cd sub && sleep 5", "cd ..", "cd sub\nls"}) {
    SCOPED_TRACE(command);
    kelmora_common::testing::TempHome temp;
    const std::filesystem::path start = temp.root() / "a" / "b";
    std::filesystem::create_directories(start / "sub" / "sub");
    SessionFixture f(ShellKind::Bash, start);
    f.feed(report("precmd;0;" + start.string()));
    f.state.on_preexec(command);
    const std::filesystem::path moved = f.state.cwd;
    EXPECT_NE(moved, std::filesystem::canonical(start));
    const auto events = f.feed(report("preexec;" + command.substr(0, command.find('\n'))));
    EXPECT_EQ(f.state.cwd, moved);
    EXPECT_EQ(count_of<se::SessionInfoChanged>(events), 1u);  // the submit's move only
    EXPECT_EQ(f.state.blocks.size(), 1u);
    f.feed(report("precmd;0;" + moved.string()) + kFence);
    EXPECT_EQ(f.state.cwd, moved);
  }
}

TEST(SessionStateTest, TitlesColourQueriesAndReplies) {
  SessionFixture f;
  f.start();
  f.colors.colors[ColorTable::kBackground] = {0x1e, 0x1e, 0x2e, 255};
  auto events = f.feed("\x1b]0;   \x07\x1b]2;vim notes.txt\x07\x1b]0;me@host:~/src\x07");
  EXPECT_EQ(f.state.title, "vim notes.txt");
  EXPECT_EQ(count_of<se::SessionInfoChanged>(events), 1u);
  events = f.feed("\x1b]11;?\x1b\\\x1b]1337;SetUserVar=a=b\x07\x1b[c");
  // A run of answers goes to the shell as one write, in the order of the queries.
  ASSERT_EQ(count_of<se::PtyReply>(events), 1u);
  const std::string& answers = std::get<se::PtyReply>(events[0]).bytes;
  EXPECT_TRUE(answers.starts_with("\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\\x1b[")) << answers;
}

TEST(SessionStateTest, AFloodOfQueriesIsAnsweredInOrderUpToTheBacklog) {
  SessionFixture f;
  f.start();
  std::string flood;
  for (int i = 0; i < 400'000; ++i) flood += "\x1b[6n";
  // Output nobody takes the events of meanwhile, in the chunks the session reads.
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < flood.size(); at += kelmora_pty::kOutputChunk, ++chunks) {
    f.state.feed(std::string_view(flood).substr(at, kelmora_pty::kOutputChunk), f.colors);
  }
  const auto events = f.state.take_events();
  std::string answered;
  for (const auto& event : events) {
    if (const auto* reply = std::get_if<se::PtyReply>(&event)) answered += reply->bytes;
  }
  EXPECT_LE(count_of<se::PtyReply>(events), chunks);
  EXPECT_LE(answered.size(), kelmora_pty::kReplyBacklog);
  EXPECT_GT(answered.size(), kelmora_pty::kReplyBacklog / 2);
  const std::string one = "\x1b[1;1R";
  ASSERT_TRUE(answered.starts_with(one)) << answered.substr(0, 32);
  ASSERT_EQ(answered.size() % one.size(), 0u);
  for (std::size_t at = 0; at < answered.size(); at += one.size()) {
    ASSERT_EQ(answered.compare(at, one.size(), one), 0) << "answer at byte " << at;
  }
  // Once the owner has taken them, new queries are answered again.
  EXPECT_EQ(count_of<se::PtyReply>(f.feed("\x1b[6n")), 1u);
}

TEST(SessionStateTest, NoiseTitles) {
  for (std::string_view title :
       {"Administrator: Windows PowerShell", "C:\\WINDOWS\\system32\\cmd.exe", "PowerShell 7.4.1",
        "MINGW64:/c/work", "me@host: ~/src", "me@host:/etc", "/usr/bin/bash", "~/src"}) {
    EXPECT_TRUE(is_noise_title(title)) << title;
  }
  for (std::string_view title : {"npm run dev", "vim notes.txt", "top - 10:00", "a:b"}) {
    EXPECT_FALSE(is_noise_title(title)) << title;
  }
  SessionFixture f;
  f.state.set_title("PowerShell");
  EXPECT_FALSE(f.state.title.has_value());
  f.state.set_title("htop");
  EXPECT_EQ(f.state.title, "htop");
}

TEST(SessionStateTest, ClearCommands) {
  for (std::string_view text : {"clear", "cls", "cls -x", "  clear  "}) {
    EXPECT_TRUE(is_clear_command(text)) << text;
  }
  for (std::string_view text : {"clear && ls", "clear; ls", "echo x | clear", "", "clearx"}) {
    EXPECT_FALSE(is_clear_command(text)) << text;
  }
}

// The view applies a clear after the shell may have printed its next prompt: the prompt
// stays, what came before the clear goes.
TEST(SessionStateTest, APromptPrintedAfterAClearSurvivesItsLateApplication) {
  struct Case {
    const char* name;
    std::string before_prompt;
  };
  const Case cases[] = {
      {"clear reported by the hooks", "old output\r\n" + report("clear")},
      {"screen erased at the prompt", "old output\r\n\x1b[H\x1b[2J"},
  };
  // A `clear` command: its own erase and then the hooks' report, two clears in a row.
  {
    SessionFixture f;
    f.start();
    f.feed(report("preexec;clear") + "\x1b[H\x1b[2J" + report("clear"));
    f.feed(report("precmd;0;/") + kFence + "ready> ");
    f.state.apply_clear(300);
    f.state.apply_clear(300);
    EXPECT_NE(f.prompt_text().find("ready>"), std::string::npos) << f.prompt_text();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.start();
    const auto events = f.feed(c.before_prompt + "ready> ");
    EXPECT_EQ(count_of<se::ClearScreen>(events), 1u);
    f.state.apply_clear(300);
    EXPECT_EQ(f.prompt_text().find("old output"), std::string::npos) << f.prompt_text();
    EXPECT_NE(f.prompt_text().find("ready>"), std::string::npos) << f.prompt_text();
    // A clear applied with none shown first still wipes.
    f.state.apply_clear(300);
    EXPECT_EQ(f.prompt_text().find("ready>"), std::string::npos) << f.prompt_text();
  }
}

TEST(SessionStateTest, PromptMarksCutBlocksAtOnce) {
  SessionFixture f(ShellKind::Unknown);
  f.feed("\x1b]133;A\x07$ \x1b]133;B\x07make all\r\n");
  auto events = f.feed("\x1b]133;C\x07");
  ASSERT_EQ(f.state.blocks.size(), 1u);
  EXPECT_EQ(f.state.blocks[0].command, "$ make all");
  EXPECT_TRUE(f.state.prompt_marks_seen);
  f.feed("built\r\n");
  f.clock.advance(50ms);
  events = f.feed("\x1b]133;D;7\x07");
  EXPECT_EQ(kinds(events),
            (std::vector<std::size_t>{kSessionInfoChanged, kBlocksChanged, kBlockFinished}));
  const Block& block = f.state.blocks[0];
  EXPECT_EQ(block.status, BlockStatus::finished(7));
  EXPECT_EQ(block.duration_ms, 50u);
  EXPECT_EQ(texts(*block.output), (std::vector<std::string>{"built"}));
  EXPECT_FALSE(f.state.running_block.has_value());
  EXPECT_FALSE(f.state.draining_block.has_value());
  f.feed("\x1b]133;P;cwd=/srv\x07");
  EXPECT_EQ(f.state.cwd, "/srv");
}

// A shell that reports no prompts shows its prompt as plain rows: down to the primary
// screen's cursor, at most three, none once it has reported a prompt either way.
TEST(SessionStateTest, BarePromptRowsCountDownToTheCursor) {
  const struct Case {
    const char* output;
    std::size_t rows;
  } cases[] = {{"$ ", 1}, {"motd\r\n$ ", 2}, {"a\r\nb\r\n$ ", 3}, {"a\r\nb\r\nc\r\nd\r\n$ ", 3}};
  for (const Case& c : cases) {
    SessionFixture f(ShellKind::Unknown);
    f.feed(c.output);
    EXPECT_EQ(f.state.bare_prompt_rows(), c.rows) << c.output;
    // The alternate screen leaves the count to the primary screen's cursor.
    f.feed("\x1b[?1049h\x1b[10;1H");
    EXPECT_EQ(f.state.bare_prompt_rows(), c.rows) << c.output;
  }

  SessionFixture marked(ShellKind::Unknown);
  marked.feed("a\r\nb\r\n\x1b]133;A\x07$ ");
  EXPECT_EQ(marked.state.bare_prompt_rows(), 0u);
  marked.feed("\r\n\r\n\r\n");
  EXPECT_EQ(marked.state.bare_prompt_rows(), 0u);

  SessionFixture hooked;
  hooked.feed("a\r\n");
  EXPECT_EQ(hooked.state.bare_prompt_rows(), 2u);
  hooked.start();
  EXPECT_EQ(hooked.state.bare_prompt_rows(), 0u);

  // A screen of two rows, the cursor on its last.
  SessionFixture tiny(ShellKind::Unknown);
  RecordingResizer pty;
  tiny.state.resize(PaneSize{8, 16, 900, 32, 100, 2, true}, pty);
  tiny.feed("a\r\nb\r\nc\r\n$ ");
  ASSERT_EQ(tiny.state.terminal.active().rows(), 2u);
  EXPECT_EQ(tiny.state.bare_prompt_rows(), 2u);
}

TEST(SessionStateTest, FullScreenProgramsInsideABlock) {
  SessionFixture f;
  f.start();
  f.feed(report("preexec;less notes.txt"));
  EXPECT_EQ(f.state.foreground.kind, ForegroundProgram::Kind::Command);
  auto events = f.feed("\x1b[?1049h\x1b[Hpage one");
  EXPECT_EQ(count_of<se::FullScreenEntered>(events), 1u);
  EXPECT_TRUE(f.state.full_screen);
  EXPECT_EQ(f.state.foreground.kind, ForegroundProgram::Kind::FullScreen);
  f.state.alt_selection = AltSelection{0, 0, 0, 4};
  events = f.feed("\x1b[?1049l");
  EXPECT_EQ(count_of<se::FullScreenLeft>(events), 1u);
  EXPECT_FALSE(f.state.alt_selection.has_value());
  EXPECT_EQ(f.state.foreground.kind, ForegroundProgram::Kind::None);
  f.feed(report("precmd;0;/") + kFence);
  // The pager's screen is not part of the block's output.
  EXPECT_TRUE(f.state.blocks[0].output->empty());
}

// A command that erases its screen and draws on it without the alternate screen (top)
// holds the screen like a full-screen program until it ends; a plain `clear` does not, nor
// does a command that only prints after the erasure the hooks write before every command.
TEST(SessionStateTest, AProgramThatErasesItsScreenHoldsItUntilItEnds) {
  const struct Case {
    const char* command;
    const char* output;
    bool holds;
  } cases[] = {{"top", "\x1b[H\x1b[2Jtop - 10:00:00 up 1 day", true},
               {"clear", "\x1b[H\x1b[2J", false},
               {"ls", "file1\r\nfile2\r\n", false}};
  for (const Case& c : cases) {
    SessionFixture f;
    f.start();
    f.feed(report(std::string("preexec;") + c.command) + "\x1b[2J\x1b[3J\x1b[H");
    const auto events = f.feed(c.output);
    EXPECT_EQ(count_of<se::FullScreenEntered>(events), c.holds ? 1u : 0u) << c.command;
    EXPECT_EQ(f.state.alternate_screen_active(), c.holds) << c.command;
    const auto after = f.feed(report("precmd;0;/") + kFence + "$ ");
    EXPECT_EQ(count_of<se::FullScreenLeft>(after), c.holds ? 1u : 0u) << c.command;
    EXPECT_FALSE(f.state.alternate_screen_active()) << c.command;
  }
}

TEST(SessionStateTest, ForegroundTransitions) {
  using Kind = ForegroundProgram::Kind;
  const auto codex = ForegroundProgram::for_command("codex --model x");
  EXPECT_EQ(codex.kind, Kind::AiCli);
  EXPECT_EQ(codex.entered_full_screen().kind, Kind::AiCliFullScreen);
  EXPECT_TRUE(codex.entered_full_screen().went_full_screen);
  EXPECT_EQ(codex.entered_full_screen().left_full_screen().kind, Kind::AiCli);
  const auto claude = ForegroundProgram::for_command("claude");
  EXPECT_EQ(claude.kind, Kind::AiCliFullScreen);
  EXPECT_FALSE(claude.went_full_screen);
  EXPECT_EQ(claude.command_ended().kind, Kind::AiCliFullScreen);
  EXPECT_EQ(codex.command_ended().kind, Kind::None);
  const auto ls = ForegroundProgram::for_command("ls");
  ASSERT_TRUE(ls.command);
  EXPECT_EQ(*ls.command, "ls");
}

TEST(SessionStateTest, Resize) {
  SessionFixture f;
  f.start();
  RecordingResizer pty;
  f.state.resize(PaneSize{8, 16, 900, 700, 91, 29, false}, pty);
  EXPECT_TRUE(f.state.take_events().empty());
  EXPECT_EQ(f.state.viewport_width, 900);
  EXPECT_TRUE(pty.calls.empty());
  f.state.resize(PaneSize{8, 16, 900, 700, 91, 29, true}, pty);
  EXPECT_EQ(kinds(f.state.take_events()), (std::vector<std::size_t>{8}));
  EXPECT_EQ(pty.calls.size(), 1u);

  f.feed(report("preexec;aider"));
  f.state.resize(PaneSize{8, 16, 900, 700, 100, 30, false}, pty);
  EXPECT_EQ(f.state.terminal.active().cols(), 100u);
  EXPECT_EQ(f.state.blocks[0].terminal->active().cols(), 100u);
  EXPECT_EQ(pty.calls.size(), 1u);  // an inline agent keeps the shell's size
  f.state.resize(PaneSize{8, 16, 900, 700, 100, 30, true}, pty);
  EXPECT_EQ(pty.calls.size(), 2u);
  EXPECT_EQ(pty.calls.back(), (std::pair<std::uint16_t, std::uint16_t>{30, 100}));
}

TEST(SessionStateTest, ClearGap) {
  SessionFixture f;
  f.start();
  f.feed(report("preexec;ls") + report("precmd;0;/") + kFence);
  f.feed(report("preexec;clear") + report("precmd;0;/") + kFence);
  f.state.apply_clear(300);
  ASSERT_TRUE(f.state.clear_gap.has_value());
  EXPECT_EQ(f.state.clear_gap->clear_block, 1u);
  EXPECT_EQ(f.state.clear_gap->after_block, 0u);
  EXPECT_EQ(f.state.clear_gap->height, 300);
  EXPECT_EQ(kinds(f.state.take_events()), (std::vector<std::size_t>{kBlocksChanged}));

  // Blocks of 100 and 150 after the gap leave 300 - (250 + 24) = 26; the block before the
  // gap does not count, an agent reply after it does.
  using Entry = TerminalSessionState::GapEntry;
  const std::vector<Entry> two = {{0, 500}, {7, 100}, {8, 150}};
  f.state.shrink_clear_gap(two, 0);
  EXPECT_NEAR(f.state.clear_gap->height, 26, 0.01);
  const std::vector<Entry> with_agent = {{0, 500}, {7, 100}, {std::nullopt, 150}, {9, 10}};
  f.state.shrink_clear_gap(with_agent, 0);
  EXPECT_NEAR(f.state.clear_gap->height, 16, 0.01);
  EXPECT_TRUE(f.state.take_events().empty());
  const std::vector<Entry> full = {{0, 500}, {7, 100}, {8, 150}, {std::nullopt, 30}};
  f.state.shrink_clear_gap(full, 0);
  EXPECT_FALSE(f.state.clear_gap.has_value());
  EXPECT_EQ(kinds(f.state.take_events()), (std::vector<std::size_t>{kBlocksChanged}));

  SessionFixture single;
  single.start();
  single.feed(report("preexec;cls"));
  single.state.apply_clear(std::nanf(""));
  EXPECT_EQ(single.state.clear_gap->clear_block, 0u);
  EXPECT_FALSE(single.state.clear_gap->after_block.has_value());
  EXPECT_EQ(single.state.clear_gap->height, 16);  // the cell height
  EXPECT_FALSE(single.state.running_block.has_value());
}

}  // namespace
}  // namespace kelmora::terminal::model
