// Real shells in real pseudo-terminals, started with their hooks the way a new pane starts
// them: what the hooks leave behind (files, history lines) and what of the user's own
// start-up configuration still runs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_pty/session.hpp"
#include "kelmora_pty/shell_env.hpp"
#include "kelmora_shell_hooks/shell_hooks.hpp"

namespace kelmora_shell_hooks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelmora_common::testing::TempHome;

// Generous: these run under sanitizers on a loaded machine.
constexpr auto kStartDeadline = 40s;
constexpr std::string_view kStartTestToken = "89abcdef0123456789abcdef01234567";

std::string program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return kelmora_pty::find_executable(name, path ? path : "").value_or("");
}

// A shell in a pseudo-terminal, started with prepared hooks, its output collected.
class HookedShell {
 public:
  HookedShell(const std::string& program, const fs::path& cwd)
      : output_(std::make_shared<Output>()) {
    ShellHookStart start = prepare_shell_hooks(program, kStartTestToken);
    kelmora_pty::PtySpawnConfig config = kelmora_pty::PtySpawnConfig::make_default();
    config.shell = program;
    config.cwd = cwd;
    config.extra_env = start.env;
    auto session = kelmora_pty::PtySession::spawn(
        std::move(config),
        [output = output_](std::span<const std::uint8_t> chunk) {
          {
            std::lock_guard lock(output->mutex);
            output->text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          }
          output->grew.notify_all();
          return chunk.size();
        },
        [] { return std::optional<std::size_t>(); }, [] {});
    if (!session) {
      ADD_FAILURE() << session.error().message();
      return;
    }
    session_.emplace(std::move(*session));
    folder_ = install_shell_hooks(session_->commands(), std::move(start));
  }

  ~HookedShell() {
    if (session_) (void)session_->shutdown();
  }

  bool ok() const { return session_.has_value(); }
  const HookFolder& folder() const { return folder_; }
  void type(std::string_view text) { ASSERT_TRUE(session_->write(text)); }

  // Output from byte `from` on holds `needle`.
  bool wait_for(std::string_view needle, std::size_t from = 0) {
    std::unique_lock lock(output_->mutex);
    return output_->grew.wait_for(lock, kStartDeadline, [&] {
      return output_->text.find(needle, from) != std::string::npos;
    });
  }
  // The hooks report the first prompt with the token once they are loaded.
  bool wait_for_hooks() {
    return wait_for("\x1b]7979;" + std::string(kStartTestToken) + ";precmd;0;");
  }
  std::string text() {
    std::lock_guard lock(output_->mutex);
    return output_->text;
  }

  std::optional<std::uint32_t> wait_exit() {
    auto event = session_->events().recv_for(kStartDeadline);
    if (!event || !std::holds_alternative<kelmora_pty::event::Exited>(*event)) return std::nullopt;
    return std::get<kelmora_pty::event::Exited>(*event).code;
  }

 private:
  struct Output {
    std::mutex mutex;
    std::condition_variable grew;
    std::string text;
  };
  std::shared_ptr<Output> output_;
  std::optional<kelmora_pty::PtySession> session_;
  HookFolder folder_;
};

// Every shell's script (which holds the token) and the pane's own hook folder are gone as
// soon as the shell has read the hooks.
TEST(ShellStartTest, EveryShellRemovesItsHooksOnceRead) {
  std::string missing;
  int ran = 0;
  for (const std::string_view name : {"bash", "zsh", "fish", "pwsh", "nu"}) {
    const std::string program = program_on_path(name);
    if (program.empty()) {
      missing += " " + std::string(name);
      continue;
    }
    SCOPED_TRACE(name);
    TempHome home;
    std::ofstream(home.home() / ".zshrc");  // keeps zsh's first-run wizard away
    HookedShell shell(program, home.root());
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(shell.folder().owned());
    ASSERT_TRUE(shell.wait_for_hooks()) << shell.text();
    EXPECT_FALSE(fs::exists(shell.folder().path())) << shell.folder().path();
    EXPECT_TRUE(fs::is_empty(home.runtime() / "kelmora"));
    ++ran;
  }
  if (!missing.empty()) {
    std::cout << "[ skipped  ] not installed here:" << missing << "\n";
    RecordProperty("not_installed", missing);
  }
  if (ran == 0) GTEST_SKIP() << "no shell with integration is installed";
}

// Keys typed ahead while a command ran sit in the shell's own line at its next prompt;
// asked for it, each shell reports that line, blanks and separators as typed, and empties
// its own: the next line it is given runs alone.
TEST(ShellStartTest, EachShellHandsOverTheLineTypedAhead) {
  for (const std::string_view name : {"bash", "zsh", "fish"}) {
    const std::string program = program_on_path(name);
    if (program.empty()) {
      ADD_FAILURE() << name << " is not installed";
      continue;
    }
    SCOPED_TRACE(name);
    TempHome home;
    std::ofstream(home.home() / ".zshrc");
    HookedShell shell(program, home.root());
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(shell.wait_for_hooks()) << shell.text();
    const std::string report = "\x1b]7979;" + std::string(kStartTestToken) + ";";
    // The command reads none of its input: what is typed meanwhile waits for the prompt.
    const std::size_t before = shell.text().size();
    shell.type("\x15sleep 0.5; echo slept\r");
    shell.type("echo ahead; echo  two");
    ASSERT_TRUE(shell.wait_for(report + "precmd;0;", before)) << shell.text();
    shell.type(kTakeLineKeys);
    ASSERT_TRUE(shell.wait_for(report + "typeahead;echo ahead; echo  two\x1b\\")) << shell.text();
    shell.type("echo alone\r");
    EXPECT_TRUE(shell.wait_for(report + "preexec;echo alone\x1b\\")) << shell.text();
  }
}

// Where the user keeps zsh's start files.
enum class UserZdotdir { Home, FromEnvironment, SetInHomeZshenv };

struct ZshCase {
  std::string name;
  UserZdotdir where;
};

class ZshStartTest : public ::testing::TestWithParam<ZshCase> {
 protected:
  void SetUp() override {
    zsh_ = program_on_path("zsh");
    if (zsh_.empty()) GTEST_SKIP() << "zsh is not installed";
    const char* before = std::getenv("ZDOTDIR");
    if (before) saved_zdotdir_ = before;
    ::unsetenv("ZDOTDIR");
  }
  void TearDown() override {
    if (saved_zdotdir_) {
      ::setenv("ZDOTDIR", saved_zdotdir_->c_str(), 1);
    } else {
      ::unsetenv("ZDOTDIR");
    }
  }

  std::string zsh_;
  std::optional<std::string> saved_zdotdir_;
};

// zsh loads the hooks while it starts, not through a typed line: nothing of ours lands in
// $HISTFILE, while every one of the user's start files still runs, in zsh's order, at the
// top level, from the user's own ZDOTDIR, which is what the shell has at its prompt.
TEST_P(ZshStartTest, HooksLoadWithoutAHistoryLineAndTheUsersFilesStillRun) {
  TempHome home;
  fs::path user_dir = home.home();
  std::string expected_zdotdir = "unset";
  if (GetParam().where == UserZdotdir::FromEnvironment) {
    user_dir = home.root() / "zdot dir";
    ::setenv("ZDOTDIR", user_dir.c_str(), 1);
    expected_zdotdir = user_dir.string();
  } else if (GetParam().where == UserZdotdir::SetInHomeZshenv) {
    user_dir = home.home() / ".config" / "zsh";
    std::ofstream(home.home() / ".zshenv") << "print -r -- home-zshenv >> \"$HOME/order.log\"\n"
                                           << "export ZDOTDIR=\"$HOME/.config/zsh\"\n";
    expected_zdotdir = user_dir.string();
  }
  fs::create_directories(user_dir);
  for (const std::string name : {"zshenv", "zprofile", "zshrc", "zlogin"}) {
    std::ofstream(user_dir / ("." + name), std::ios::app)
        << "print -r -- " << name << " >> \"$HOME/order.log\"\n";
  }
  // Outside a function `typeset` makes a global; sourced from inside one it would not.
  std::ofstream(user_dir / ".zshrc", std::ios::app)
      << "HISTFILE=\"${ZDOTDIR:-$HOME}/.zsh_history\"\nHISTSIZE=100\nSAVEHIST=100\n"
      << "setopt INC_APPEND_HISTORY\ntypeset user_rc_var=from-rc\n"
      << "alias kelmora_test_alias='echo alias-works'\n";

  {
    HookedShell shell(zsh_, home.root());
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(shell.wait_for_hooks()) << shell.text();
    EXPECT_FALSE(fs::exists(shell.folder().path()));
    shell.type(
        "print -r -- \"state zd=${ZDOTDIR-unset} kz=${+KELMORA_ZDOTDIR} rc=$user_rc_var "
        "hooks=${+functions[__kelmora_precmd]}\"; kelmora_test_alias\r");
    EXPECT_TRUE(shell.wait_for("state zd=" + expected_zdotdir + " kz=0 rc=from-rc hooks=1"))
        << shell.text();
    EXPECT_TRUE(shell.wait_for("\r\nalias-works")) << shell.text();
    EXPECT_TRUE(shell.wait_for(";preexec;print -r")) << shell.text();
    shell.type("exit\r");
    EXPECT_EQ(shell.wait_exit(), 0u);
  }

  // zsh reads .zshenv once, from where it starts: with the home .zshenv moving ZDOTDIR,
  // the one in the new folder is not read, the later files are.
  const std::string order = kelmora_common::read_file(home.home() / "order.log").value_or("");
  EXPECT_EQ(order, GetParam().where == UserZdotdir::SetInHomeZshenv
                       ? "home-zshenv\nzprofile\nzshrc\nzlogin\n"
                       : "zshenv\nzprofile\nzshrc\nzlogin\n");
  const auto history = kelmora_common::read_file(user_dir / ".zsh_history");
  ASSERT_TRUE(history.has_value()) << "no history written in " << user_dir;
  EXPECT_NE(history->find("kelmora_test_alias"), std::string::npos) << *history;
  EXPECT_EQ(history->find("kelmora_hooks"), std::string::npos) << *history;
  EXPECT_EQ(history->find("source"), std::string::npos) << *history;
  EXPECT_TRUE(fs::is_empty(home.runtime() / "kelmora"));
}

INSTANTIATE_TEST_SUITE_P(
    Zsh, ZshStartTest,
    ::testing::Values(ZshCase{"UserFilesInHome", UserZdotdir::Home},
                      ZshCase{"ZdotdirFromTheEnvironment", UserZdotdir::FromEnvironment},
                      ZshCase{"ZdotdirSetByTheHomeZshenv", UserZdotdir::SetInHomeZshenv}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelmora_shell_hooks
