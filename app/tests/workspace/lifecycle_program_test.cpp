// The real program at the edges of its life and of its session: a start that cannot make
// its window fails and says why; the browser openers it starts are reaped, never left as
// zombies under it; a session that ends before the settings were ever opened takes the
// account it fetched with it, so the next sign-in fetches the account anew; and the
// account page shows a credit balance past 32 bits in full.

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation_client.hpp"
#include "fake_backend.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
namespace at = kelmora::automation::testing;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::testing::Recorded;
using kelmora::testing::Reply;

// The title bar's "Sign in" button of a signed-out window at its default size.
constexpr int kSignInX = 1064;
constexpr int kSignInY = 18;
// The settings window's "Account" entry, and on its page the place of the leading digits
// of "4294967296 credits", left of where "0 credits" would begin.
constexpr int kAccountEntryX = 96;
constexpr int kAccountEntryY = 153;
constexpr Area kLeadingCreditDigits{930, 442, 75, 22};

// The children of `parent` that have ended and were never waited for, by name.
std::vector<std::string> zombie_children(pid_t parent) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size())
      continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(text.c_str() + close + 2, "%c %ld", &state, &ppid) != 2) continue;
    if (state == 'Z' && ppid == parent) out.push_back(text.substr(open + 1, close - open - 1));
  }
  return out;
}

// A browser that notes each address it is given in `opened` and ends at once.
Env with_recording_browser(const kelmora_common::testing::TempHome& home, Env env,
                           const fs::path& opened) {
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  EXPECT_TRUE(kelmora_common::write_file_atomically(
      bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n", 0755));
  env.emplace_back("PATH", bin.string() + ":" + std::getenv("PATH"));
  return env;
}

std::size_t lines_in(const fs::path& path) {
  const std::string text = read_text(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LifecycleProgram, AStartWithoutADisplayFailsAndSaysWhy) {
  kelmora_common::testing::TempHome home;
  const char* built = std::getenv("KELMORA_BIN");
  ASSERT_NE(built, nullptr);
  // A display number no server of this machine holds.
  int display = 4242;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(display))) ++display;
  kelmora_common::SpawnOptions options;
  options.argv = {built};
  options.cwd = home.home();
  options.env = {{"DISPLAY", ":" + std::to_string(display)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KELMORA_NO_AUTOUPDATE", "1"},
                 {"KELMORA_LOG", "off"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelmora-test-bus"}};
  const auto ran = kelmora_common::run_process(options, {}, 60s);
  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_FALSE(ran->timed_out) << ran->err;
  // Even with every log record filtered out, standard error says why.
  EXPECT_EQ(ran->status.code, 1) << ran->err;
  EXPECT_NE(ran->err.find("kelmora: cannot start: should be able to create event loop"),
            std::string::npos)
      << ran->err;
}

TEST(LifecycleProgram, EveryBrowserOpenerIsReaped) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  const fs::path opened = home.root() / "opened.txt";
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home, with_recording_browser(home, kWorkspaceWindow, opened), run));
  const pid_t program = run->child.pid();
  for (std::size_t click = 1; click <= 3; ++click) {
    ASSERT_TRUE(click_window(*run, kSignInX, kSignInY));
    ASSERT_TRUE(poll_until([&] { return lines_in(opened) >= click; }, 60s))
        << "the sign-in opened no browser; see sign_in.png\n"
        << screenshot(*run, fs::current_path() / "sign_in.png") << "\n"
        << run->log();
  }
  std::vector<std::string> zombies;
  EXPECT_TRUE(poll_until([&] { return (zombies = zombie_children(program)).empty(); }, 30s))
      << "still unreaped under the program: " << ::testing::PrintToString(zombies);
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

std::string account_json(const std::string& model) {
  return nlohmann::json{{"user",
                         {{"id", "user-1"},
                          {"email", "ada@example.com"},
                          {"first_name", "Ada"},
                          {"last_name", "L"},
                          {"display_name", "Ada"},
                          {"created_at", 1}}},
                        {"usage", nlohmann::json::object()},
                        {"models",
                         {{{"id", model},
                           {"name", model},
                           {"provider", "p"},
                           {"context_window", 1000},
                           {"is_active", true}}}}}
      .dump();
}

// The model menu opened and closed again over the automation port.
void toggle_model_menu(const ProgramRun& run, int port) {
  const nlohmann::json toggle = {{"cmd", "ui"}, {"action", "toggle_model_menu"}};
  const auto lines = at::run_client(port, {{{"open", "a"}},
                                           {{"on", "a"}, {"send", toggle.dump()}},
                                           {{"on", "a"}, {"send", toggle.dump()}}});
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines) << run.log();
}

TEST(LifecycleProgram, ASessionEndedBeforeTheSettingsWereOpenedTakesItsAccount) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  kelmora::testing::FakeBackend backend;
  backend.add_refresh_token("refresh-first");
  backend.set_account_reply({200, account_json("model-of-the-first-session")});
  // The browser sign-in hands the second session over through the desktop poll once the
  // test lets it.
  struct Handover {
    std::mutex mutex;
    bool ready = false;
  };
  auto handover = std::make_shared<Handover>();
  backend.route("GET", "/auth/desktop/session", [handover](const Recorded&) {
    std::lock_guard lock(handover->mutex);
    if (!handover->ready) return Reply{204, ""};
    return Reply{200, R"({"refresh_token":"refresh-second","user_id":"user-2"})"};
  });
  const fs::path opened = home.root() / "opened.txt";
  Env env =
      with_recording_browser(home, loopback_backend_env(backend.origin(), "refresh-first"), opened);
  env.emplace_back("KELMORA_AUTOMATION_PORT", "0");
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, env, run));
  const int port = at::listening_port(*run);
  ASSERT_GT(port, 0) << run->log();

  // The model menu, opened while the account is not known, fetches it.
  ASSERT_NO_FATAL_FAILURE(toggle_model_menu(*run, port));
  ASSERT_TRUE(poll_until([&] { return backend.count("/api/v1/account") >= 1; }, 60s)) << run->log();

  // The backend stops accepting the session; the next request finds it expired.
  backend.set_always_reject(true);
  const auto asked = at::run_client(
      port,
      {{{"open", "a"}},
       {{"on", "a"}, {"send", nlohmann::json{{"cmd", "ui"}, {"action", "agent_input"}}.dump()}},
       {{"on", "a"}, {"send", nlohmann::json{{"cmd", "agent"}, {"text", "hello"}}.dump()}}});
  ASSERT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked) << run->log();
  // The pane signs out as it hears of it; a sign-in started before would be ended by that.
  ASSERT_TRUE(wait_for_log(*run, "[agent] session expired \u2014 logging out", 60s)) << run->log();

  // The user signs in again from the title bar, and the browser finishes it.
  backend.set_always_reject(false);
  backend.add_refresh_token("refresh-second");
  backend.set_account_reply({200, account_json("model-of-the-second-session")});
  {
    std::lock_guard lock(handover->mutex);
    handover->ready = true;
  }
  ASSERT_TRUE(click_window(*run, kSignInX, kSignInY));
  ASSERT_TRUE(poll_until([&] { return lines_in(opened) >= 1; }, 60s))
      << "the sign-in opened no browser; see sign_in_again.png\n"
      << screenshot(*run, fs::current_path() / "sign_in_again.png") << "\n"
      << run->log();
  ASSERT_TRUE(poll_until(
      [&] {
        for (const auto& r : backend.requests("/query")) {
          if (r.body.find("refresh-second") != std::string::npos) return true;
        }
        return false;
      },
      60s))
      << "the second session was never exchanged; the browser was given \"" << read_text(opened)
      << "\" and the backend asked " << backend.count("/auth/desktop/session") << " times\n"
      << run->log();

  // The first session's account is gone: the menu fetches the account of the second.
  const std::size_t fetched = backend.count("/api/v1/account");
  ASSERT_NO_FATAL_FAILURE(toggle_model_menu(*run, port));
  EXPECT_TRUE(poll_until([&] { return backend.count("/api/v1/account") > fetched; }, 30s))
      << "the model menu kept the first session's account\n"
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

// A balance of 2^32 credits, which cut to 32 bits read "0 credits".
TEST(LifecycleProgram, TheAccountPageShowsEveryDigitOfALargeCreditBalance) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  kelmora::testing::FakeBackend backend;
  backend.add_refresh_token("refresh-credits");
  auto account = nlohmann::json::parse(account_json("model"));
  account["usage"]["deposit_balance_mc"] = 42'949'672'960'000;
  backend.set_account_reply({200, account.dump()});
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(
      start_program(home, loopback_backend_env(backend.origin(), "refresh-credits"), run));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+comma"));
  ASSERT_TRUE(click_window(*run, kAccountEntryX, kAccountEntryY));
  ASSERT_TRUE(poll_until([&] { return backend.count("/api/v1/account") >= 1; }, 60s)) << run->log();
  // The figure ends at the card's right edge: its first digits lie where "0 credits" shows
  // nothing.
  const fs::path shot = fs::current_path() / "account_credits.png";
  EXPECT_TRUE(shot_until(*run, shot,
                         [](const fs::path& seen) {
                           return bright_pixels(seen, kLeadingCreditDigits).value_or(0) > 60;
                         }))
      << "the balance is not shown in full; see account_credits.png\n"
      << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
