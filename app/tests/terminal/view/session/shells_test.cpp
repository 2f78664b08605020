// Real bash, zsh and fish in real pseudo-terminals, with the hooks installed as a new pane
// installs them, driven the way the terminal view drives its shell: commands submitted,
// the session model woken by the shell's output, its events observed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <variant>

#include "kelmora/terminal/manager/pane_shell.hpp"
#include "kelmora/terminal/manager/pty_writer.hpp"
#include "kelmora/terminal/view/session/session_ops.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"
#include "session_model_probe.hpp"

namespace kelmora::terminal::view {
namespace {

using namespace model;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora_common::testing::TempHome;

// Generous: these run under sanitizers on a loaded machine.
constexpr auto kDeadline = 40s;

struct ShellCase {
  std::string name;
  std::string subshell_exit_3;
  // Lists the shell's history, when the hooks keep their own line out of it there.
  std::optional<std::string> history_command;
  // The shell's variable for the status of the last command.
  std::string last_status;
};

std::string shell_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return kelmora_pty::find_executable(name, path ? path : "").value_or("");
}

std::string primary_text(const kelmora_terminal::Terminal& terminal) {
  std::string out;
  for (const auto& line : terminal_output_lines(terminal, ColorTable::default_dark())) {
    out += line.text() + "\n";
  }
  return out;
}

bool has_line(const kelmora_terminal::Terminal& terminal, std::string_view text) {
  const auto lines = terminal_output_lines(terminal, ColorTable::default_dark());
  return std::ranges::any_of(lines, [&](const OutputLine& line) { return line.text() == text; });
}

// One pane's shell wired as the terminal view wires it: the session state and its model, the
// shell started with its hooks, and the wake-up notices after which the model hands on the
// events the output queued; the emulator's replies go back to the shell.
class Pane {
 public:
  Pane(const std::string& shell, const fs::path& cwd, kelmora_common::Clock* clock = nullptr)
      : wake_(std::make_shared<manager::WakeSignal>()),
        notices_(wake_->take_receiver()),
        program_(kelmora_pty::resolve_shell(shell)),
        token_(kelmora_shell_hooks::make_session_token()),
        session_(make_session(program_, token_, cwd, clock)),
        probe_(session_) {
    manager::PaneShellConfig shell_config;
    {
      std::lock_guard lock(session_->mutex);
      shell_config = pane_shell_config(session_->state, program_, cwd, token_);
    }
    auto spawned =
        manager::PaneShell::spawn(shell_config, session_, ColorTable::default_dark(), wake_);
    if (!spawned) {
      ADD_FAILURE() << spawned.error().message();
      return;
    }
    shell_ = std::move(*spawned);
  }

  bool ok() const { return shell_ != nullptr; }
  const SessionHandle& session() const { return session_; }

  // The hook fall-back check, then the events the output queued.
  void tick() {
    update([](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
      m.mutate(mcx, [](TerminalSessionState& s) { (void)s.check_hook_fallback(); });
    });
  }

  // Submits a command line as the input editor does: the model opens its block, then the
  // text and a carriage return go to the shell.
  void run_command(std::string_view text) {
    update([&](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
      m.mutate(mcx, [&](TerminalSessionState& s) { note_submitted_command(s, text); });
    });
    write(std::string(text) + "\r");
  }

  // Raw input to the shell (keys, Ctrl-C).
  void write(std::string_view bytes) {
    manager::PtyWriter::write(shell_->commands(), bytes);
    if (bytes.find('\x03') != std::string_view::npos) {
      manager::PtyWriter::notify_interrupt(shell_->commands());
    }
  }

  void resize(const PaneSize& size) {
    update([&](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
      m.mutate(mcx, [&](TerminalSessionState& s) {
        ShellResizer resizer(shell_->commands());
        s.resize(size, resizer);
      });
    });
  }

  // Handles the shell's output on this (the main) thread until `pred` holds for the state.
  template <typename Pred>
  bool wait_for(Pred pred, std::chrono::nanoseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      wake_->lower();
      tick();
      bool held = false;
      {
        std::lock_guard lock(session_->mutex);
        held = pred(session_->state);
      }
      if (held) {
        // The reader may have moved the state on after the tick: the events it queued
        // with that change are delivered too.
        tick();
        return true;
      }
      (void)notices_.recv_for(50ms);
    }
    return false;
  }

  // Runs a command as the input editor submits it and waits until its block is sealed.
  const Block* run(std::string_view command) {
    std::size_t index = 0;
    {
      std::lock_guard lock(session_->mutex);
      index = session_->state.blocks.size();
    }
    run_command(command);
    const bool sealed = wait_for([&](const TerminalSessionState& s) {
      return s.blocks.size() > index && s.blocks[index].context != nullptr && !s.running_block &&
             !s.draining_block;
    });
    if (!sealed) {
      ADD_FAILURE() << "no sealed block for " << command << "; prompt terminal:\n"
                    << primary_text(session_->state.terminal);
      return nullptr;
    }
    return &session_->state.blocks[index];
  }

  // Submits a command as the input editor does, with `before` reaching the shell first.
  void submit_after(std::string_view before, std::string_view command) {
    update([&](TerminalSessionModel& m, TerminalSessionModel::Context& mcx) {
      m.mutate(mcx, [&](TerminalSessionState& s) { note_submitted_command(s, command); });
    });
    write(std::string(before) + std::string(command) + "\r");
  }

  template <typename T>
  std::size_t seen() const {
    std::size_t n = 0;
    for (const SessionEvent& e : probe_.events) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }

  TerminalSessionState& state() { return session_->state; }

 private:
  class ShellResizer final : public PtyResizer {
   public:
    explicit ShellResizer(const kelmora_pty::PtyCommandSender& commands) : commands_(commands) {}
    void resize(std::uint16_t rows, std::uint16_t cols) override {
      manager::PtyWriter::resize(commands_, rows, cols);
    }

   private:
    const kelmora_pty::PtyCommandSender& commands_;
  };

  static SessionHandle make_session(const std::string& program, const std::string& token,
                                    const fs::path& cwd, kelmora_common::Clock* clock) {
    SessionConfig config;
    config.cwd = cwd;
    config.shell_kind = kelmora_shell_hooks::shell_kind_from_path(program);
    config.hook_token = token;
    config.clock = clock;
    return std::make_shared<SharedSession>(std::move(config));
  }

  // One update of the session model; the replies among the events it emitted go back to
  // the shell, as the view's subscription writes them.
  template <typename F>
  void update(F&& f) {
    const std::size_t before = probe_.events.size();
    probe_.update(std::forward<F>(f));
    for (std::size_t i = before; i < probe_.events.size(); ++i) {
      if (const auto* reply = std::get_if<session_event::PtyReply>(&probe_.events[i])) {
        write(reply->bytes);
      }
    }
  }

  std::shared_ptr<manager::WakeSignal> wake_;
  kelmora_common::Receiver<manager::WakeNotice> notices_;
  std::string program_;
  std::string token_;
  SessionHandle session_;
  testing::SessionModelProbe probe_;
  std::unique_ptr<manager::PaneShell> shell_;
};

std::vector<std::string> texts(const SealedOutput& output) {
  std::vector<std::string> out;
  for (const OutputLine& line : output) out.push_back(line.text());
  return out;
}

class ShellsTest : public ::testing::TestWithParam<ShellCase> {
 protected:
  void SetUp() override {
    // A test runner started in the background may pass SIGINT on ignored, and the shells'
    // children would inherit that; Ctrl-C must reach them.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGQUIT, SIG_DFL);
    program_ = shell_path(GetParam().name);
    if (program_.empty()) GTEST_SKIP() << GetParam().name << " is not installed";
    // No first-run wizard of zsh.
    std::ofstream(home_.home() / ".zshrc") << "";
    work_ = home_.root() / "work";
    fs::create_directories(work_);
  }

  TempHome home_;
  std::string program_;
  fs::path work_;
};

TEST_P(ShellsTest, CommandsBecomeBlocks) {
  Pane pane(program_, work_);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }))
      << primary_text(pane.state().terminal);
  EXPECT_TRUE(pane.state().hooks_seen);
  EXPECT_EQ(pane.state().cwd, fs::canonical(work_));
  // The typed bootstrap line was wiped with the first prompt.
  EXPECT_EQ(primary_text(pane.state().terminal).find("kelmora_hooks"), std::string::npos);

  struct Expect {
    std::string command;
    std::optional<std::int32_t> exit_code;
    bool failed;
    std::vector<std::string> output;
  };
  const std::vector<Expect> commands = {
      {"true", 0, false, {}},
      {"false", 1, true, {}},
      {GetParam().subshell_exit_3, 3, true, {}},
      {"echo one; echo two", 0, false, {"one", "two"}},
      {"ls /nonexistent-kelmora", 2, true, {}},
  };
  for (const Expect& e : commands) {
    SCOPED_TRACE(e.command);
    const Block* block = pane.run(e.command);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->command, e.command);
    EXPECT_EQ(block->status, BlockStatus::finished(e.exit_code));
    EXPECT_EQ(block->context->failed, e.failed);
    EXPECT_TRUE(block->duration_ms.has_value());
    EXPECT_EQ(block->cwd, fs::canonical(work_));
    if (!e.output.empty()) {
      EXPECT_EQ(texts(*block->output), e.output);
    }
  }
  EXPECT_GE(pane.seen<session_event::CommandFinished>(), commands.size());
  EXPECT_GE(pane.seen<session_event::BlockFinished>(), commands.size());

  // The working directory follows cd, and the next block runs there.
  const Block* cd = pane.run("cd /tmp");
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(pane.state().cwd, fs::canonical("/tmp"));
  const Block* pwd = pane.run("pwd");
  ASSERT_NE(pwd, nullptr);
  EXPECT_EQ(pwd->cwd, fs::canonical("/tmp"));
  EXPECT_EQ(texts(*pwd->output), std::vector<std::string>{"/tmp"});

  // Duration through the hooks: from the start report to the end report as the pane read
  // them. A start report read late on a busy machine shortens it, so only half the sleep is
  // asked for; a duration in seconds, or from the submit, or from the prompt, is caught.
  const auto submitted = std::chrono::steady_clock::now();
  const Block* sleep = pane.run("sleep 0.5");
  const auto waited = std::chrono::steady_clock::now() - submitted;
  ASSERT_NE(sleep, nullptr);
  EXPECT_GE(*sleep->duration_ms, 250u);
  EXPECT_LE(*sleep->duration_ms, static_cast<std::uint64_t>(
                                     std::chrono::ceil<std::chrono::milliseconds>(waited).count()));

  // A command typed straight into the shell opens its block from the preexec report.
  const std::size_t before = pane.state().blocks.size();
  pane.write("echo typed\r");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return s.blocks.size() > before && s.blocks[before].context != nullptr;
  }));
  EXPECT_EQ(pane.state().blocks[before].command, "echo typed");
  EXPECT_EQ(texts(*pane.state().blocks[before].output), std::vector<std::string>{"typed"});

  // A command typed over two lines keeps its line break.
  const std::size_t multi = pane.state().blocks.size();
  pane.write("echo \"first\r");
  pane.write("second\"\r");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return s.blocks.size() > multi && s.blocks[multi].context != nullptr;
  })) << primary_text(pane.state().terminal);
  EXPECT_EQ(pane.state().blocks[multi].command, "echo \"first\nsecond\"");
  EXPECT_EQ(texts(*pane.state().blocks[multi].output),
            (std::vector<std::string>{"first", "second"}));

  // The prompt terminal shows the current prompt alone.
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) {
    const auto lines = terminal_output_lines(s.terminal, ColorTable::default_dark());
    return std::ranges::count_if(lines, [](const OutputLine& l) { return !l.text().empty(); }) == 1;
  })) << primary_text(pane.state().terminal);
}

TEST_P(ShellsTest, LongOutputClearFullScreenInterruptAndForgery) {
  Pane pane(program_, work_);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }));

  // 20,000 lines: sealed to the last 1000, in order, none of them in the prompt terminal.
  const Block* seq = pane.run("seq 1 20000");
  ASSERT_NE(seq, nullptr);
  ASSERT_EQ(seq->output->size(), kSealedLineLimit);
  for (std::size_t i = 0; i < seq->output->size(); ++i) {
    ASSERT_EQ((*seq->output)[i].text(), std::to_string(19001 + i));
  }
  EXPECT_EQ(seq->context->line_count, kSealedLineLimit);
  EXPECT_EQ(primary_text(pane.state().terminal).find("20000"), std::string::npos);

  // clear clears the block list.
  const std::size_t clears = pane.seen<session_event::ClearScreen>();
  ASSERT_NE(pane.run("clear"), nullptr);
  EXPECT_GT(pane.seen<session_event::ClearScreen>(), clears);

  // A full-screen program enters and leaves the alternate screen.
  {
    std::ofstream file(work_ / "notes.txt");
    for (int i = 0; i < 300; ++i) file << "note " << i << "\n";
  }
  const std::size_t pager = pane.state().blocks.size();
  pane.run_command("less notes.txt");
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.full_screen; }));
  EXPECT_EQ(pane.seen<session_event::FullScreenEntered>(), 1u);
  pane.write("q");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return !s.full_screen && s.blocks.size() > pager && s.blocks[pager].context;
  }));
  EXPECT_EQ(pane.seen<session_event::FullScreenLeft>(), 1u);
  EXPECT_EQ(pane.state().blocks[pager].status, BlockStatus::finished(0));
  EXPECT_EQ(pane.state().foreground.kind, ForegroundProgram::Kind::None);

  // Ctrl-C ends a sleep; a command ended by a signal does not count as failed.
  const std::size_t sleeper = pane.state().blocks.size();
  // The job itself prints the mark, so Ctrl-C after it always reaches the job.
  pane.run_command("sh -c 'echo started; exec sleep 30'");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    // A line of its own: the echo of the typed command holds the word too.
    return s.blocks.size() > sleeper && s.blocks[sleeper].terminal &&
           has_line(*s.blocks[sleeper].terminal, "started");
  }));
  pane.write("\x03");
  ASSERT_TRUE(pane.wait_for(
      [&](const TerminalSessionState& s) { return s.blocks[sleeper].context != nullptr; }));
  EXPECT_EQ(pane.state().blocks[sleeper].status, BlockStatus::finished(130));
  EXPECT_FALSE(pane.state().blocks[sleeper].context->failed);

  // A report printed by a program does not end the block or move the directory.
  const fs::path cwd = pane.state().cwd;
  const Block* forged =
      pane.run("/usr/bin/printf '\\033]7979;precmd;0;/etc\\007\\033]7979;clear\\007'; echo after");
  ASSERT_NE(forged, nullptr);
  EXPECT_EQ(texts(*forged->output), std::vector<std::string>{"after"});
  EXPECT_EQ(pane.state().cwd, cwd);
}

// A job stopped with Ctrl+Z ends its block with the status the shell itself then gives
// the stopped command (bash and zsh count the stop signal, fish does not), and neither
// status is a failure.
TEST_P(ShellsTest, AJobStoppedWithCtrlZEndsItsBlockWithTheShellsStatus) {
  Pane pane(program_, work_);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }));
  const std::size_t stopped = pane.state().blocks.size();
  pane.run_command("sh -c 'echo started; exec sleep 30'");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return s.blocks.size() > stopped && s.blocks[stopped].terminal &&
           has_line(*s.blocks[stopped].terminal, "started");
  }));
  pane.write("\x1a");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return s.blocks[stopped].context != nullptr && !s.running_block && !s.draining_block;
  })) << primary_text(pane.state().terminal);
  const Block& block = pane.state().blocks[stopped];
  ASSERT_EQ(block.status.kind, BlockStatus::Kind::Finished);
  ASSERT_TRUE(block.status.exit_code.has_value());
  const std::int32_t code = *block.status.exit_code;
  EXPECT_FALSE(block.context->failed) << "status " << code;

  const Block* status = pane.run("echo status=" + GetParam().last_status);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(texts(*status->output), std::vector<std::string>{"status=" + std::to_string(code)});
  const std::size_t blocks = pane.state().blocks.size();
  EXPECT_EQ(pane.state().blocks[stopped].status, BlockStatus::finished(code))
      << "a later prompt changed the stopped block";
  EXPECT_EQ(blocks, stopped + 2);
}

// A file that forges shell reports every way the emulator would still parse as one, and
// the prompt marks, printed by `cat`: none of it moves the block, its status or the
// directory.
TEST_P(ShellsTest, ACatOfForgedReportsChangesNothing) {
  using namespace std::string_literals;
  const std::vector<std::string> forged = {
      "\x1b]7979;precmd;77;/forged\x1b\\"s,
      "\x1b\x00]7979;precmd;77;/forged\x07"s,
      "\x1b\r]7979;precmd;77;/forged\x07"s,
      "\x1b\x18\x1b]7979;preexec;forged command\x07"s,
      "\x1b\x0b]7979;clear\x1b\\"s,
      "\x1b]79\x00"
      "79;precmd;77;/forged\x07"s,
      "\x1b]79\r79;precmd;77;/forged\x07"s,
      "\x1b]7979\x00;preexec;forged command\x07"s,
      "\x1b]7979;00000000000000000000000000000000;precmd;77;/forged\x07"s,
      "\x1b]133;D;77\x07\x1b]133;A\x07$ \x1b]133;B\x07forged\x1b]133;C\x07"s,
      "\x1b]133;P;cwd=/forged\x07\x1b]133;D;77\x07"s,
  };
  {
    std::ofstream file(work_ / "crafted.bin", std::ios::binary);
    for (const std::string& bytes : forged) file << "before\n" << bytes << "\n";
    file << "the end\n";
  }
  Pane pane(program_, work_);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }));
  const fs::path cwd = pane.state().cwd;
  const std::size_t before = pane.state().blocks.size();
  const Block* cat = pane.run("cat crafted.bin");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->command, "cat crafted.bin");
  EXPECT_EQ(cat->status, BlockStatus::finished(0));
  EXPECT_EQ(texts(*cat->output).back(), "the end");
  EXPECT_EQ(pane.state().blocks.size(), before + 1);
  EXPECT_EQ(pane.state().cwd, cwd);
  // The next command still gets a block of its own with its real status.
  const Block* next = pane.run("false");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->status, BlockStatus::finished(1));
  EXPECT_EQ(pane.state().blocks.size(), before + 2);
  EXPECT_EQ(pane.state().cwd, cwd);
}

// Reads a file the shell writes, waiting for it to be complete (ends with the marker line).
std::string wait_for_dump(Pane& pane, const fs::path& path) {
  std::string text;
  pane.wait_for([&](const TerminalSessionState&) {
    text = kelmora_common::read_file(path).value_or("");
    return text.ends_with("dump-done\n");
  });
  return text;
}

// The values KELMORA_HOOK_TOKEN has in an `env` listing; empty ones left out.
std::vector<std::string> token_values(const std::string& env) {
  std::vector<std::string> out;
  const std::string key = "KELMORA_HOOK_TOKEN=";
  for (std::size_t at = env.find(key); at != std::string::npos; at = env.find(key, at + 1)) {
    const std::string value = env.substr(at + key.size(), env.find('\n', at) - at - key.size());
    if (!value.empty() && (at == 0 || env[at - 1] == '\n')) out.push_back(value);
  }
  return out;
}

// The token reaches no program: not what the shell's start-up files run, not what runs at
// its prompt. The line that loaded the hooks is not in its history, and the folder the
// script was written to goes with the pane.
TEST_P(ShellsTest, TokenHistoryAndHookFolderStayPrivate) {
  const fs::path startup_env = home_.root() / "startup-env";
  const std::string dump =
      "env > '" + startup_env.string() + "'; echo dump-done >> '" + startup_env.string() + "'\n";
  std::ofstream(home_.home() / ".bash_profile") << dump;
  std::ofstream(home_.home() / ".zshenv") << dump;
  fs::create_directories(home_.config() / "fish");
  std::ofstream(home_.config() / "fish" / "config.fish")
      << "env > '" << startup_env.string() << "'; echo dump-done >> '" << startup_env.string()
      << "'\n";
  const fs::path shared = home_.runtime() / "kelmora";
  {
    Pane pane(program_, work_);
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }));
    EXPECT_TRUE(token_values(wait_for_dump(pane, startup_env)).empty());
    const fs::path prompt_env = home_.root() / "prompt-env";
    ASSERT_NE(pane.run("env > '" + prompt_env.string() + "'; echo dump-done >> '" +
                       prompt_env.string() + "'"),
              nullptr);
    EXPECT_TRUE(token_values(wait_for_dump(pane, prompt_env)).empty());

    if (GetParam().history_command) {
      const Block* history = pane.run(*GetParam().history_command);
      ASSERT_NE(history, nullptr);
      const std::vector<std::string> lines = texts(*history->output);
      EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& line) {
        return line.find("kelmora_hooks") != std::string::npos;
      })) << ::testing::PrintToString(lines);
      EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find("prompt-env") != std::string::npos;
      })) << ::testing::PrintToString(lines);
    }
    // The script holds the token: once the shell has read it, it and the pane's own
    // folder are gone, and nothing shared stays in the runtime folder.
    EXPECT_TRUE(fs::is_empty(shared));
  }
  EXPECT_TRUE(fs::is_empty(shared));
}

// Shells without integration get no hooks and no token either.
TEST(ShellTokenTest, ShellsWithoutIntegrationGetNoToken) {
  for (const std::string name : {"sh", "dash"}) {
    SCOPED_TRACE(name);
    const std::string program = shell_path(name);
    if (program.empty()) continue;
    TempHome home;
    const fs::path out = home.root() / "env";
    Pane pane(program, home.root());
    ASSERT_TRUE(pane.ok());
    pane.write("env > '" + out.string() + "'; echo dump-done >> '" + out.string() + "'\r");
    const std::string env = wait_for_dump(pane, out);
    EXPECT_NE(env.find("PATH="), std::string::npos);
    EXPECT_TRUE(token_values(env).empty()) << env;
    // Nothing was written for it.
    EXPECT_FALSE(fs::exists(home.runtime() / "kelmora") &&
                 !fs::is_empty(home.runtime() / "kelmora"));
  }
}

// Output whose controls cost far more than their bytes (counted scrolls, repeats,
// insertions and deletions at the largest count) never holds the session's lock, which the
// main thread needs for each frame, longer than a frame.
TEST(ShellFloodTest, CountedControlsNeverHoldTheSessionForAFrame) {
  const std::string bash = shell_path("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempHome home;
  {
    std::ofstream file(home.root() / "flood.bin", std::ios::binary);
    for (int i = 0; i < 4000; ++i) {
      file << "row " << i << "\x1b[65535S";
      if (i % 4 == 0) file << "x\x1b[65535b\x1b[65535L\x1b[65535@\x1b[65535M\x1b[65535T";
    }
    file << "\r\nflood done\r\n";
  }
  Pane pane(bash, home.root());
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }));
  // A large pane: each of those controls costs a screenful.
  pane.resize(PaneSize{8, 16, 2400, 1440, 300, 90, false});
  const Block* cat = pane.run("cat flood.bin");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(texts(*cat->output).back(), "flood done");
  // About 9,000 controls of a screenful (27,000 cells) each, with at most 128 Ki units of
  // work under one hold: the lock was let go well over a thousand times. (How long each
  // hold took depends on the machine's load; it is reported, not asserted.)
  const FeedHoldReport report = pane.session()->feed_hold_report();
  EXPECT_GE(report.holds, 1000u) << "longest hold " << report.longest.count() << " ns for "
                                 << report.longest_bytes << " bytes";
  RecordProperty("longest_hold_ns", std::to_string(report.longest.count()));
}

// fish draws its prompt again whenever a binding repaints it. A repaint between a
// submission and its command leaves that command one block with its output, and a line
// left unfinished then cancelled with Ctrl-C ends its block as interrupted.
TEST(FishPromptTest, RepaintsEndNoBlockAndACancelledLineEndsItsOwn) {
  const std::string fish = shell_path("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  std::signal(SIGINT, SIG_DFL);
  TempHome home;
  fs::create_directories(home.config() / "fish");
  std::ofstream(home.config() / "fish" / "config.fish") << "bind \\e\\[99~ repaint\n";
  Pane pane(fish, home.root());
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.first_prompt_seen; }));
  auto sealed_after = [&](std::size_t index) {
    return pane.wait_for([&](const TerminalSessionState& s) {
      return s.blocks.size() > index && s.blocks[index].context && !s.running_block &&
             !s.draining_block;
    });
  };

  const std::size_t echo = pane.state().blocks.size();
  pane.submit_after("\x1b[99~", "echo repainted");
  ASSERT_TRUE(sealed_after(echo)) << primary_text(pane.state().terminal);
  ASSERT_EQ(pane.state().blocks.size(), echo + 1);
  EXPECT_EQ(pane.state().blocks[echo].command, "echo repainted");
  EXPECT_EQ(texts(*pane.state().blocks[echo].output), std::vector<std::string>{"repainted"});
  EXPECT_EQ(pane.state().blocks[echo].status, BlockStatus::finished(0));

  const std::size_t unfinished = pane.state().blocks.size();
  pane.submit_after("", "echo (");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState&) {
    return primary_text(pane.state().terminal).find("echo (") != std::string::npos ||
           (pane.state().blocks.size() > unfinished && pane.state().blocks[unfinished].terminal &&
            primary_text(*pane.state().blocks[unfinished].terminal).find("echo (") !=
                std::string::npos);
  }));
  pane.write("\x03");
  ASSERT_TRUE(sealed_after(unfinished)) << primary_text(pane.state().terminal);
  EXPECT_EQ(pane.state().blocks.size(), unfinished + 1);
  EXPECT_EQ(pane.state().blocks[unfinished].status, BlockStatus::finished(130));

  // The prompt after the cancel reports once: the next command is one block again. It is
  // typed once that prompt shows, as a user would: fish may report the prompt it draws after
  // the cancel too, in the same write as the prompt's text.
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return primary_text(s.terminal).find(home.root().filename().string()) != std::string::npos;
  })) << primary_text(pane.state().terminal);
  const Block* next = pane.run("echo next");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(texts(*next->output), std::vector<std::string>{"next"});
  EXPECT_EQ(pane.state().blocks.size(), unfinished + 2);
}

// Hooks that never load (here: the script folder is refused) must not leave the pane blank.
TEST(ShellFallbackTest, PaneWithoutHooksShowsThePlainTerminal) {
  const std::string bash = shell_path("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempHome home;
  fs::create_directories(home.runtime() / "kelmora");
  fs::permissions(home.runtime() / "kelmora", fs::perms::all, fs::perm_options::replace);
  kelmora_common::ManualClock clock;
  Pane pane(bash, home.root(), &clock);
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for(
      [](const TerminalSessionState& s) { return !primary_text(s.terminal).empty(); }));
  EXPECT_TRUE(pane.state().clear_on_first_prompt);
  EXPECT_EQ(pane.seen<session_event::ContentChanged>(), 0u);
  clock.advance(kHookFallbackDelay);
  pane.tick();
  EXPECT_FALSE(pane.state().clear_on_first_prompt);
  EXPECT_EQ(pane.seen<session_event::ContentChanged>(), 1u);
  EXPECT_FALSE(pane.state().first_prompt_seen);
}

TEST(ShellFallbackTest, ShellWithoutIntegrationGetsNothingTyped) {
  if (!fs::exists("/bin/sh")) GTEST_SKIP() << "no /bin/sh";
  TempHome home;
  std::vector<std::string> records;
  kelmora_common::LogFilter filter;
  filter.add_directives("info");
  kelmora_common::set_log_filter(filter);
  kelmora_common::set_log_sink_for_testing(
      [&](std::string_view record) { records.emplace_back(record); });
  {
    Pane pane("/bin/sh", home.root());
    ASSERT_TRUE(pane.ok());
    EXPECT_FALSE(pane.state().clear_on_first_prompt);
    // Typed before the prompt is printed, the echo of the line lands after it ("# plain").
    ASSERT_TRUE(pane.wait_for(
        [](const TerminalSessionState& s) { return !primary_text(s.terminal).empty(); }));
    pane.write("echo plain\r");
    EXPECT_TRUE(pane.wait_for([](const TerminalSessionState& s) {
      return has_line(s.terminal, "plain");
    })) << primary_text(pane.state().terminal);
    EXPECT_TRUE(pane.state().blocks.empty());
    EXPECT_EQ(primary_text(pane.state().terminal).find("source"), std::string::npos);
  }
  kelmora_common::set_log_sink_for_testing({});
  kelmora_common::set_log_filter(kelmora_common::LogFilter());
  EXPECT_TRUE(std::ranges::any_of(records, [](const std::string& r) {
    return r.find("Shell /bin/sh has no terminal block integration") != std::string::npos;
  }));
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellsTest,
                         ::testing::Values(ShellCase{"bash", "(exit 3)", "history", "$?"},
                                           ShellCase{"zsh", "(exit 3)", std::nullopt, "$?"},
                                           ShellCase{"fish", "fish --no-config -c 'exit 3'",
                                                     "history | cat", "$status"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelmora::terminal::view
