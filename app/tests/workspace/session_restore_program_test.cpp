// The real program on a private X server with a fresh HOME: commands run in bash, a
// second tab and a split are opened, the window closes, and the next start brings the
// blocks with their exit statuses, the history and the layout back from the session
// database.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automation_client.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/session_store.hpp"
#include "private_display.hpp"
#include "program_harness.hpp"

namespace kelmora::workspace {
namespace {

namespace fs = std::filesystem;
namespace kp = kelmora_persistence;
using namespace std::chrono_literals;
using namespace kelmora::testing::program;
using kelmora::automation::testing::listening_port;
using kelmora::automation::testing::reply_of;
using kelmora::automation::testing::run_client;
using nlohmann::json;

const Env kDrivenWorkspaceWindow = {{"KELMORA_DEV_TERMINAL", std::nullopt},
                                    {"KELMORA_AUTOMATION_PORT", "0"}};

// The session as the database file holds it, read by the sqlite3 program.
constexpr std::string_view kBlocksQuery =
    "SELECT command, exit_code, status FROM blocks ORDER BY sort_order;";
constexpr std::string_view kStoredBlocks = "echo one|0|success\nfalse|1|error\n";
constexpr std::string_view kHistoryQuery =
    "SELECT command, use_count FROM command_history ORDER BY last_used_at_unix_ms DESC, id DESC;";
constexpr std::string_view kStoredHistory = "false|1\necho one|1\n";
// Per tab, in order: its leaves and its split nodes with their direction.
constexpr std::string_view kLayoutQuery =
    "SELECT t.sort_index, SUM(n.is_leaf), GROUP_CONCAT(CASE WHEN n.is_leaf = 0 THEN "
    "n.split_direction END) FROM tabs t JOIN pane_nodes n ON n.tab_id = t.id GROUP BY t.id "
    "ORDER BY t.sort_index;";
constexpr std::string_view kPanesQuery = "SELECT hex(uuid) FROM terminal_panes ORDER BY 1;";

// The blocks of the pane in front as the running program answers them: command, exit
// status and output.
std::vector<std::string> pane_blocks(const json& reply) {
  std::vector<std::string> out;
  for (const auto& block : reply.value("blocks", json::array())) {
    out.push_back(block.value("command", "") + "|" +
                  (block["exit_code"].is_number() ? std::to_string(block["exit_code"].get<int>())
                                                  : std::string("-")) +
                  "|" + block.value("text", ""));
  }
  return out;
}

const std::string kBlocksRequest = R"({"cmd":"blocks"})";

// Starts the ordinary window with its automation port, and the port it listens on. Use
// inside ASSERT_NO_FATAL_FAILURE.
void start_driven(const kelmora_common::testing::TempHome& home, std::optional<ProgramRun>& run,
                  int& port) {
  ASSERT_NO_FATAL_FAILURE(start_program(home, kDrivenWorkspaceWindow, run));
  port = listening_port(*run);
  ASSERT_GT(port, 0) << run->log();
}

json until(std::string line, std::string contains) {
  return {
      {"on", "a"}, {"until", std::move(line)}, {"contains", std::move(contains)}, {"timeout", 120}};
}

struct StoredBlock {
  std::string command;
  std::optional<std::int32_t> exit_code;
  friend bool operator==(const StoredBlock&, const StoredBlock&) = default;
};

std::vector<StoredBlock> all_blocks(const kp::RestoredSession& s) {
  std::vector<StoredBlock> out;
  for (const auto& [uuid, blocks] : s.blocks) {
    for (const auto& b : blocks) out.push_back({b.command, b.exit_code});
  }
  return out;
}

std::set<kp::Uuid> all_uuids(const kp::RestoredSession& s) {
  std::set<kp::Uuid> out;
  for (const auto& tab : s.layout.tabs) {
    for (const auto& u : kp::pane_uuids(tab.root)) out.insert(u);
  }
  return out;
}

// One stored tab whose panes form a split.
bool split_stored_single_tab(const kp::RestoredSession& s) {
  return s.layout.tabs.size() == 1 && !s.layout.tabs[0].root.is_terminal();
}

bool split_stored(const kp::RestoredSession& s) {
  return s.layout.tabs.size() == 2 && !s.layout.tabs[1].root.is_terminal() &&
         kp::pane_uuids(s.layout.tabs[1].root).size() == 2;
}

// Driven over the automation port and checked in the database file through the sqlite3
// program. The restored window is kept beside the test for a look, not compared with a
// stored image: its prompt and block folders name this machine's user, host and the
// test's temporary home.
TEST(SessionRestoreProgram, DrivenBlocksHistoryTabsAndSplitComeBackAfterARestart) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  const fs::path db = *db_path;
  const std::string& blocks = kBlocksRequest;

  std::optional<ProgramRun> run;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(start_driven(home, run, port));
  const auto ran =
      run_client(port, {{{"open", "a"}},
                        until(R"({"cmd":"run","text":"echo one"})", "\"ok\":true"),
                        until(blocks, R"("command":"echo one","complete":true,"exit_code":0)"),
                        until(R"({"cmd":"run","text":"false"})", "\"ok\":true"),
                        until(blocks, R"("command":"false","complete":true,"exit_code":1)")});
  ASSERT_EQ(ran.size(), 4u) << ::testing::PrintToString(ran);
  EXPECT_EQ(pane_blocks(reply_of(ran[3])),
            (std::vector<std::string>{"echo one|0|one", "false|1|"}));
  ASSERT_TRUE(wait_for_query(db, std::string(kBlocksQuery), kStoredBlocks, 120s))
      << sqlite_query(db, std::string(kBlocksQuery)).value_or("unreadable") << run->log();

  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+t"));
  ASSERT_TRUE(wait_for_query(db, std::string(kLayoutQuery), "0|1|\n1|1|\n", 120s))
      << sqlite_query(db, std::string(kLayoutQuery)).value_or("unreadable") << run->log();
  // The port keeps acting on the pane it started with, not on the new tab in front.
  const auto first_pane =
      run_client(port, {{{"open", "a"}}, until(blocks, R"("command":"false")")});
  ASSERT_EQ(first_pane.size(), 1u) << ::testing::PrintToString(first_pane);
  EXPECT_EQ(pane_blocks(reply_of(first_pane[0])),
            (std::vector<std::string>{"echo one|0|one", "false|1|"}));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  ASSERT_TRUE(wait_for_query(db, std::string(kLayoutQuery), "0|1|\n1|2|vertical\n", 120s))
      << sqlite_query(db, std::string(kLayoutQuery)).value_or("unreadable") << run->log();
  const auto panes = sqlite_query(db, std::string(kPanesQuery));
  ASSERT_TRUE(panes.has_value());
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  // Closing the last window kept the blocks and the history.
  EXPECT_EQ(sqlite_query(db, std::string(kBlocksQuery)), kStoredBlocks);
  EXPECT_EQ(sqlite_query(db, std::string(kHistoryQuery)), kStoredHistory);

  std::optional<ProgramRun> again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kDrivenWorkspaceWindow, again));
  // The restored window: both tabs, the split one in front with its two panes.
  screenshot(*again, fs::current_path() / "restored_split_tab.png");
  EXPECT_EQ(sqlite_query(db, std::string(kLayoutQuery)), "0|1|\n1|2|vertical\n");
  EXPECT_EQ(sqlite_query(db, std::string(kPanesQuery)), panes);
  EXPECT_EQ(sqlite_query(db, std::string(kHistoryQuery)), kStoredHistory);

  // Back to the first tab: its pane holds the restored blocks.
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+bracketleft"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+bracketleft"));
  const int again_port = listening_port(*again);
  ASSERT_GT(again_port, 0) << again->log();
  const auto restored =
      run_client(again_port, {{{"open", "a"}}, until(blocks, R"("command":"false")")});
  ASSERT_EQ(restored.size(), 1u) << ::testing::PrintToString(restored);
  EXPECT_EQ(pane_blocks(reply_of(restored[0])),
            (std::vector<std::string>{"echo one|0|one", "false|1|"}));
  screenshot(*again, fs::current_path() / "restored_blocks_tab.png");
  EXPECT_EQ(sqlite_query(db, std::string(kBlocksQuery)), kStoredBlocks);
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

// "Terminate & Close" over a running command: the next start shows its block with what it
// printed, marked as stopped rather than as a success.
TEST(SessionRestoreProgram, ACommandTheCloseStoppedComesBackStoppedWithItsOutput) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  const std::string command = "echo partial-output; sleep 600";
  const std::string& blocks = kBlocksRequest;

  std::optional<ProgramRun> run;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(start_driven(home, run, port));
  const auto ran =
      run_client(port, {{{"open", "a"}},
                        until(json{{"cmd", "run"}, {"text", command}}.dump(), "\"ok\":true"),
                        // The command's output so far has arrived and it still runs.
                        until(blocks, R"(partial-output"}],"ok":true,"running":true)")});
  ASSERT_EQ(ran.size(), 2u) << ::testing::PrintToString(ran) << run->log();
  ASSERT_NO_FATAL_FAILURE(terminate_and_close(*run, fs::current_path() / "stopped_question.png"));
  const auto status = run->child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run->log();
  EXPECT_EQ(sqlite_query(*db_path,
                         "SELECT command, status, exit_code IS NULL, output_json "
                         "FROM blocks ORDER BY sort_order;"),
            command + R"(|running|1|[{"spans":[{"text":"partial-output","color":null}]}])" + "\n");

  std::optional<ProgramRun> again;
  int again_port = 0;
  ASSERT_NO_FATAL_FAILURE(start_driven(home, again, again_port));
  const auto restored = run_client(again_port, {{{"open", "a"}}, until(blocks, "partial-output")});
  ASSERT_EQ(restored.size(), 1u) << ::testing::PrintToString(restored);
  const json reply = reply_of(restored[0]);
  EXPECT_FALSE(reply.value("running", true));
  ASSERT_EQ(reply["blocks"].size(), 1u) << reply.dump();
  const json& block = reply["blocks"][0];
  EXPECT_EQ(block.value("command", ""), command);
  EXPECT_TRUE(block.value("complete", false));
  EXPECT_TRUE(block["exit_code"].is_null()) << block.dump();
  EXPECT_TRUE(block.value("stopped", false)) << block.dump();
  EXPECT_EQ(block.value("text", ""), "partial-output");
  // Its header shows "Stopped" in a dim colour where a running command shows "···" in the
  // accent colour and a finished one "ok".
  screenshot(*again, fs::current_path() / "restored_stopped_block.png");
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

TEST(SessionRestoreProgram, BlocksHistoryTabsAndSplitComeBackAfterARestart) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  const std::vector<StoredBlock> expected = {{"echo one", 0}, {"false", 1}};

  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  ASSERT_NO_FATAL_FAILURE(type_command("echo one"));
  ASSERT_TRUE(wait_for_session(
      *db_path, [](const auto& s) { return all_blocks(s).size() == 1; }, 120s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(type_command("false"));
  ASSERT_TRUE(wait_for_session(
      *db_path, [&](const auto& s) { return all_blocks(s) == expected; }, 120s))
      << run->log();

  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+t"));
  ASSERT_TRUE(wait_for_session(
      *db_path, [](const auto& s) { return s.layout.tabs.size() == 2; }, 120s))
      << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  ASSERT_TRUE(wait_for_session(*db_path, split_stored, 120s)) << run->log();
  const auto before = stored_session(*db_path);
  ASSERT_TRUE(before.has_value());
  ASSERT_NO_FATAL_FAILURE(close_program(*run));

  // Closing the last window kept the blocks.
  auto closed = stored_session(*db_path);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(all_blocks(*closed), expected);

  std::optional<ProgramRun> again;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, again));
  // Back to the first tab, two to the left of the split's focused member: selecting it
  // ends the split and stores the restored panes, under their own uuids, as three tabs.
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+bracketleft"));
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+shift+bracketleft"));
  const auto uuids_before = all_uuids(*before);
  ASSERT_EQ(uuids_before.size(), 3u);
  ASSERT_TRUE(wait_for_session(
      *db_path,
      [&](const auto& s) {
        return s.layout.active_tab_id == before->layout.tabs[0].logical_id &&
               all_uuids(s) == uuids_before;
      },
      120s))
      << again->log();
  auto restored = stored_session(*db_path);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(all_blocks(*restored), expected);
  auto db = kp::open_db(*db_path);
  ASSERT_TRUE(db.has_value());
  auto history = kp::load_recent_commands(*db, 10);
  ASSERT_TRUE(history.has_value());
  std::vector<std::string> commands;
  for (const auto& r : *history) commands.push_back(r.command);
  EXPECT_EQ(commands, (std::vector<std::string>{"false", "echo one"}));

  // The first tab shows the restored blocks.
  screenshot(*again, fs::current_path() / "restored_session_window.png");
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

// A pane holding as many stored blocks as a restore brings back: each later session's
// blocks are stored after the newest one of the session before, so a restart shows them in
// the order they ran instead of interleaving the sessions.
TEST(SessionRestoreProgram, BlocksOfLaterSessionsFollowAFullPane) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  const fs::path db = *db_path;
  const std::string& blocks = kBlocksRequest;
  // Runs `commands` in the pane of a fresh start, each until it is stored, and closes.
  const auto session = [&](const std::vector<std::string>& commands) {
    std::optional<ProgramRun> run;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(start_driven(home, run, port));
    for (const std::string& command : commands) {
      const auto ran = run_client(
          port, {{{"open", "a"}},
                 until(json{{"cmd", "run"}, {"text", "echo " + command}}.dump(), "\"ok\":true"),
                 until(blocks, "\"command\":\"echo " + command + "\",\"complete\":true")});
      ASSERT_EQ(ran.size(), 2u) << ::testing::PrintToString(ran) << run->log();
      ASSERT_TRUE(wait_for_finished_block(db, "echo " + command, 120s)) << run->log();
    }
    ASSERT_NO_FATAL_FAILURE(close_program(*run));
  };
  ASSERT_NO_FATAL_FAILURE(session({"first"}));
  // The pane fills up to the hundred blocks a restore brings back.
  ASSERT_TRUE(sqlite_query(
      db,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
      "INSERT INTO blocks (pane_uuid, command, cwd, output_json, status, exit_code, "
      "expanded, bookmarked, sort_order, created_at_unix_ms) SELECT pane_uuid, 'old ' || i, "
      "cwd, output_json, status, exit_code, expanded, bookmarked, i, created_at_unix_ms "
      "FROM blocks, n;"));
  ASSERT_EQ(sqlite_query(db, "SELECT count(*) FROM blocks;"), "100\n");
  ASSERT_NO_FATAL_FAILURE(session({"second-a", "second-b"}));
  ASSERT_NO_FATAL_FAILURE(session({"third"}));
  EXPECT_EQ(sqlite_query(db, "SELECT command FROM blocks ORDER BY sort_order DESC LIMIT 4;"),
            "echo third\necho second-b\necho second-a\nold 99\n");

  // What the next start shows: the sessions one after the other, the last one last.
  std::optional<ProgramRun> again;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(start_driven(home, again, port));
  const auto restored = run_client(port, {{{"open", "a"}}, until(blocks, "echo third")});
  ASSERT_EQ(restored.size(), 1u) << ::testing::PrintToString(restored);
  const auto shown = pane_blocks(reply_of(restored[0]));
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(shown.end() - 4, shown.end()),
            (std::vector<std::string>{"old 99|0|first", "echo second-a|0|second-a",
                                      "echo second-b|0|second-b", "echo third|0|third"}));
  ASSERT_NO_FATAL_FAILURE(close_program(*again));
}

// The pane sees a key before the workspace does: Ctrl+D ends the input of a running
// program instead of splitting the tab, and splits once the shell is back at its prompt.
TEST(SessionRestoreProgram, RunningProgramGetsCtrlDBeforeTheSplitKey) {
  const auto& display = pembraui::testing::PrivateDisplay::get();
  ASSERT_FALSE(display.error()) << *display.error();
  kelmora_common::testing::TempHome home;
  auto db_path = kp::default_db_path();
  ASSERT_TRUE(db_path.has_value());
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(start_program(home, kWorkspaceWindow, run));
  // A line that arrives in the file tells that cat holds the terminal.
  const fs::path out = home.root() / "cat.txt";
  ASSERT_NO_FATAL_FAILURE(type_command("cat > " + out.string()));
  ASSERT_NO_FATAL_FAILURE(type_command("typed"));
  ASSERT_TRUE(wait_for_file(out, "typed\n", 60s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  ASSERT_TRUE(wait_for_session(
      *db_path,
      [&](const auto& s) {
        const auto blocks = all_blocks(s);
        return blocks.size() == 1 && blocks.front() == StoredBlock{"cat > " + out.string(), 0};
      },
      120s))
      << run->log();
  auto stored = stored_session(*db_path);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->layout.tabs.size(), 1u) << "no split while cat read its input";
  ASSERT_NO_FATAL_FAILURE(press_keys("ctrl+d"));
  EXPECT_TRUE(wait_for_session(*db_path, split_stored_single_tab, 120s)) << run->log();
  ASSERT_NO_FATAL_FAILURE(close_program(*run));
}

}  // namespace
}  // namespace kelmora::workspace
