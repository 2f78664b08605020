// Real bash, zsh and fish in real pseudo-terminals, with the hooks installed as a new pane
// installs them, driven the way the main thread drives a pane: commands submitted, output
// pumped, events observed.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>

#include "kelmora/terminal/model/pane_session.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_pty/shell_env.hpp"

namespace kelmora::terminal::model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora_common::testing::TempHome;

// Generous: these run under sanitizers on a loaded machine.
constexpr auto kDeadline = 40s;

struct ShellCase {
  std::string name;
  std::string subshell_exit_3;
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

class Pane {
 public:
  Pane(const std::string& shell, const fs::path& cwd, kelmora_common::Clock* clock = nullptr) {
    PaneConfig config;
    config.clock = clock;
    config.shell = shell;
    config.cwd = cwd;
    config.wake = [this] {
      {
        std::lock_guard lock(mutex_);
        woken_ = true;
      }
      cv_.notify_all();
    };
    model_.subscribe([this](const SessionHandle&, const SessionEvent& e) { events_.push_back(e); });
    auto pane = PaneSession::open(std::move(config), model_);
    if (!pane) {
      ADD_FAILURE() << pane.error().message();
      return;
    }
    pane_ = std::move(*pane);
  }

  bool ok() const { return pane_ != nullptr; }
  PaneSession& pane() { return *pane_; }

  // Pumps the pane on this (the main) thread until `pred` holds for the state.
  template <typename Pred>
  bool wait_for(Pred pred, std::chrono::nanoseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pane_->tick();
      bool held = false;
      {
        std::lock_guard lock(pane_->session()->mutex);
        held = pred(pane_->session()->state);
      }
      if (held) {
        // The reader may have moved the state on after the tick: the events it queued
        // with that change are delivered too.
        pane_->tick();
        return true;
      }
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 50ms, [this] { return woken_; });
      woken_ = false;
    }
    return false;
  }

  // Runs a command as the input editor submits it and waits until its block is sealed.
  const Block* run(std::string_view command) {
    std::size_t index = 0;
    {
      std::lock_guard lock(pane_->session()->mutex);
      index = pane_->session()->state.blocks.size();
    }
    pane_->run_command(command);
    const bool sealed = wait_for([&](const TerminalSessionState& s) {
      return s.blocks.size() > index && s.blocks[index].context != nullptr && !s.running_block &&
             !s.draining_block;
    });
    if (!sealed) {
      ADD_FAILURE() << "no sealed block for " << command << "; prompt terminal:\n"
                    << primary_text(pane_->session()->state.terminal);
      return nullptr;
    }
    return &pane_->session()->state.blocks[index];
  }

  template <typename T>
  std::size_t seen() const {
    std::size_t n = 0;
    for (const SessionEvent& e : events_) n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
  }

  TerminalSessionState& state() { return pane_->session()->state; }

 private:
  // The pane goes first: its wake callback uses the members above it.
  TerminalModel model_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::vector<SessionEvent> events_;
  std::unique_ptr<PaneSession> pane_;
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

  // Duration through the hooks.
  const Block* sleep = pane.run("sleep 0.3");
  ASSERT_NE(sleep, nullptr);
  EXPECT_GE(*sleep->duration_ms, 300u);

  // A command typed straight into the shell opens its block from the preexec report.
  const std::size_t before = pane.state().blocks.size();
  pane.pane().write("echo typed\r");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return s.blocks.size() > before && s.blocks[before].context != nullptr;
  }));
  EXPECT_EQ(pane.state().blocks[before].command, "echo typed");
  EXPECT_EQ(texts(*pane.state().blocks[before].output), std::vector<std::string>{"typed"});

  // A command typed over two lines keeps its line break.
  const std::size_t multi = pane.state().blocks.size();
  pane.pane().write("echo \"first\r");
  pane.pane().write("second\"\r");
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
  pane.pane().run_command("less notes.txt");
  ASSERT_TRUE(pane.wait_for([](const TerminalSessionState& s) { return s.full_screen; }));
  EXPECT_EQ(pane.seen<session_event::FullScreenEntered>(), 1u);
  pane.pane().write("q");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    return !s.full_screen && s.blocks.size() > pager && s.blocks[pager].context;
  }));
  EXPECT_EQ(pane.seen<session_event::FullScreenLeft>(), 1u);
  EXPECT_EQ(pane.state().blocks[pager].status, BlockStatus::finished(0));
  EXPECT_EQ(pane.state().foreground.kind, ForegroundProgram::Kind::None);

  // Ctrl-C ends a sleep; a command killed by a signal counts as failed.
  const std::size_t sleeper = pane.state().blocks.size();
  // The job itself prints the mark, so Ctrl-C after it always reaches the job.
  pane.pane().run_command("sh -c 'echo started; exec sleep 30'");
  ASSERT_TRUE(pane.wait_for([&](const TerminalSessionState& s) {
    // A line of its own: the echo of the typed command holds the word too.
    return s.blocks.size() > sleeper && s.blocks[sleeper].terminal &&
           has_line(*s.blocks[sleeper].terminal, "started");
  }));
  pane.pane().write("\x03");
  ASSERT_TRUE(pane.wait_for(
      [&](const TerminalSessionState& s) { return s.blocks[sleeper].context != nullptr; }));
  EXPECT_EQ(pane.state().blocks[sleeper].status, BlockStatus::finished(130));
  EXPECT_TRUE(pane.state().blocks[sleeper].context->failed);

  // A report printed by a program does not end the block or move the directory.
  const fs::path cwd = pane.state().cwd;
  const Block* forged =
      pane.run("/usr/bin/printf '\\033]7979;precmd;0;/etc\\007\\033]7979;clear\\007'; echo after");
  ASSERT_NE(forged, nullptr);
  EXPECT_EQ(texts(*forged->output), std::vector<std::string>{"after"});
  EXPECT_EQ(pane.state().cwd, cwd);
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
  pane.pane().tick();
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
    pane.pane().write("echo plain\r");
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
                         ::testing::Values(ShellCase{"bash", "(exit 3)"},
                                           ShellCase{"zsh", "(exit 3)"},
                                           ShellCase{"fish", "fish --no-config -c 'exit 3'"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelmora::terminal::model
