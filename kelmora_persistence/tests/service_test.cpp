/*
 * Runs the persistence service from start to shutdown inside a temporary home and checks the
 * restored session, the log lines and the files left on disk. Starting takes no path: the service
 * finds its folder through the home's configuration directory, opens or creates the database
 * there, and may import an older JSON session. Writes are queued by a writer handle, so tests shut
 * the service down before they count rows or start a second service. The last two tests use the
 * process-wide functions instead, each in a child process that works on the parent's folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/processes.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "test_support.hpp"

namespace kelmora_persistence {
namespace {

using kelmora_common::testing::TempHome;
using namespace testing;

class ServiceTest : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return home_.config() / "kelmora"; }
  std::filesystem::path db_path() const { return folder() / "kelmora.sqlite"; }
  std::filesystem::path legacy() const { return folder() / "session.json"; }
  // Returns void because a fatal gtest assertion needs that. A failure here leaves only this
  // helper, and the calling test runs on.
  void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kelmora_common::write_file_atomically(path, bytes));
  }
  // Reads the database file itself, so queued writes count only once they have been executed; call
  // it after shutdown.
  std::int64_t rows(const std::string& sql) { return count_rows(db_path(), sql); }

  // gtest builds a new fixture object for each test, so no test sees files left by another.
  TempHome home_;
};

constexpr const char* kLegacyFile = R"({"tabs": [{"id": 1, "title": "old",
    "root_layout": {"Single": {"cwd": "/old"}}}], "active_tab_id": 1})";

TEST_F(ServiceTest, FirstStartMakesTheDatabaseAndRestoresNothing) {
  LogCapture logs;
  auto service = PersistenceService::start();
  EXPECT_FALSE(service->degraded());
  EXPECT_EQ(service->restored_session(), std::nullopt);
  auto lines = logs.records();
  ASSERT_EQ(logs.count("persistence ready in "), 1);
  for (const auto& line : lines) {
    if (line.find("persistence ready in ") != std::string::npos) {
      // The trailing anchor requires the line to end right after a whole number of milliseconds.
      EXPECT_TRUE(std::regex_search(line, std::regex("persistence ready in [0-9]+ms$"))) << line;
    }
  }
  struct stat st {};
  ASSERT_EQ(::stat(db_path().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  service->writer().send(SaveCommand{"ls", 5});
  // Shutdown executes what is still queued; without it the count below could run before the
  // command is stored.
  service->shutdown();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 1);
}

TEST_F(ServiceTest, TheNextStartRestoresWhatWasSaved) {
  {
    auto service = PersistenceService::start();
    PersistenceWriter writer = service->writer();
    writer.send_layout(two_tab_layout());
    writer.send(SaveBlock{block("make", 2), uuid_of(20), 1});
    writer.send(SaveAgentBlock{PersistedAgentBlock{"{\"k\":1}", uuid_of(7), 99}, uuid_of(30), 1});
    // The first service must be finished before the second starts, since a session is read at
    // start and later writes would not be in it.
    service->shutdown();
  }
  auto service = PersistenceService::start();
  ASSERT_TRUE(service->restored_session());
  const RestoredSession& s = *service->restored_session();
  EXPECT_EQ(s.layout, two_tab_layout());
  EXPECT_EQ(s.blocks.at(uuid_of(20)), std::vector<PersistedBlock>{block("make", 2)});
  EXPECT_EQ(s.agent_blocks.at(uuid_of(30)).size(), 1u);
}

TEST_F(ServiceTest, ALegacyFileIsImportedOnceAndRenamed) {
  write(legacy(), kLegacyFile);
  {
    LogCapture logs;
    auto service = PersistenceService::start();
    // The import happens within the same start, so the old tab is already in the restored session
    // and no restart is needed.
    EXPECT_EQ(logs.count("migrated session.json to sqlite"), 1);
    ASSERT_TRUE(service->restored_session());
    EXPECT_EQ(service->restored_session()->layout.tabs.at(0).title, "old");
  }
  EXPECT_FALSE(std::filesystem::exists(legacy()));
  EXPECT_TRUE(std::filesystem::exists(folder() / "session.json.bak"));

  LogCapture logs;
  auto again = PersistenceService::start();
  // With the file renamed there is nothing left to import, so this session comes from the
  // database.
  EXPECT_EQ(logs.count("migrated"), 0);
  ASSERT_TRUE(again->restored_session());
  EXPECT_EQ(again->restored_session()->layout.tabs.size(), 1u);
}

TEST_F(ServiceTest, AnUnreadableLegacyFileIsKeptWithoutAWord) {
  // The JSON stops in the middle of its array. The file is not imported, and it keeps its name and
  // bytes, so its content is not lost.
  write(legacy(), "{\"tabs\": [");
  LogCapture logs;
  auto service = PersistenceService::start();
  EXPECT_FALSE(service->degraded());
  EXPECT_EQ(service->restored_session(), std::nullopt);
  EXPECT_EQ(logs.count("session.json"), 0);
  EXPECT_EQ(logs.count("persistence ready in "), 1);
  EXPECT_EQ(kelmora_common::read_file(legacy()).value(), "{\"tabs\": [");
}

TEST_F(ServiceTest, AStoredSessionLeavesTheLegacyFileAlone) {
  {
    auto service = PersistenceService::start();
    service->writer().send_layout(two_tab_layout());
    service->shutdown();
  }
  // Written only after a session is stored. The database wins, and the file is neither imported
  // nor renamed.
  write(legacy(), kLegacyFile);
  auto service = PersistenceService::start();
  ASSERT_TRUE(service->restored_session());
  EXPECT_EQ(service->restored_session()->layout, two_tab_layout());
  EXPECT_TRUE(std::filesystem::exists(legacy()));
}

TEST_F(ServiceTest, ADatabaseThatCannotBeOpenedFallsBackToTheNoopWriter) {
  // A folder in the file's place makes the open fail for root too, which permission bits would
  // not.
  std::filesystem::create_directories(db_path());  // a folder where the file belongs
  LogCapture logs;
  auto service = PersistenceService::start();
  EXPECT_TRUE(service->degraded());
  EXPECT_EQ(service->restored_session(), std::nullopt);
  auto lines = logs.records();
  auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("failed to initialize persistence") != std::string::npos;
  });
  // Must stop the test here, because the next check dereferences the iterator.
  ASSERT_NE(failed, lines.end());
  EXPECT_NE(failed->find("ERROR kelmora_persistence] failed to initialize persistence: connect to "
                         "sqlite at " +
                         db_path().string() + ": unable to open database file"),
            std::string::npos)
      << *failed;
  EXPECT_EQ(logs.count("persistence ready in "), 1);

  PersistenceWriter writer = service->writer();
  writer.send(SaveCommand{"lost", 1});
  EXPECT_FALSE(writer.flush());
  // Only the command counts as dropped; the failed flush adds nothing to the number.
  EXPECT_EQ(writer.dropped_requests(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(db_path()));
}

// A database the user made read-only: the session still comes back, the run is reported
// once as degraded (not once per write), and a flush says the writes were not saved.
TEST_F(ServiceTest, AReadOnlyDatabaseIsReportedOnceAsDegraded) {
  {
    auto service = PersistenceService::start();
    service->writer().send_layout(two_tab_layout());
    service->writer().send(SaveCommand{"kept", 1});
    service->shutdown();
  }
  ASSERT_EQ(::chmod(db_path().c_str(), 0400), 0);
  // Root ignores the file mode and could still write, so the body runs as an ordinary user. It
  // reports through its return code, which the message below translates.
  const int status = kelmora_common::testing::run_as_plain_user(home_.root(), [&] {
    LogCapture logs;
    auto service = PersistenceService::start();
    if (!service->degraded()) return 1;
    if (!service->restored_session() || service->restored_session()->layout != two_tab_layout())
      return 2;
    PersistenceWriter writer = service->writer();
    for (int i = 0; i < 5; ++i) writer.send(SaveCommand{"lost", i});
    // The five sends do not report a failure themselves; the flush is where the caller learns that
    // they were not saved.
    if (writer.flush()) return 3;
    service->shutdown();
    if (logs.count("is read-only") != 1) return 4;
    if (logs.count("persistence write error") != 0) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: not degraded; 2: session lost; 3: flush said saved; "
                          "4: not reported once; 5: a write error per write";
  // Only "kept", stored before the mode change, is there.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 1);
}

// A database folder someone else made open to others is made private.
TEST_F(ServiceTest, ALooserDatabaseFolderIsTightened) {
  std::filesystem::create_directories(folder());
  // The mode is set explicitly because the one given by create_directories depends on the umask.
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  LogCapture logs;
  auto service = PersistenceService::start();
  EXPECT_FALSE(service->degraded());
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(logs.count("tightened " + folder().string() + " from mode 755 to 0700"), 1);
}

TEST_F(ServiceTest, ADamagedDatabaseIsKeptAsideAndAFreshOneStarted) {
  struct Case {
    const char* name;
    bool from_saved_session;
  };
  for (const Case c : {Case{"not a database", false}, Case{"damaged pages", true}}) {
    // Removes the database, the legacy file and the copy set aside by the previous case, so that
    // exactly one such copy can be expected below.
    std::filesystem::remove_all(folder());
    if (c.from_saved_session) {
      auto service = PersistenceService::start();
      service->writer().send_layout(two_tab_layout());
      // Twenty blocks of fifty lines make the file larger than the first 4096 bytes, so there is
      // something behind them to overwrite.
      for (int i = 0; i < 20; ++i)
        service->writer().send(SaveBlock{block("b", 50), uuid_of(10), i});
      service->shutdown();
      // Everything after the first page becomes noise.
      std::fstream file(db_path(), std::ios::in | std::ios::out | std::ios::binary);
      // The SQLite header lies at the very start and survives, so the file still looks like a
      // database. The noise covers the file size minus 4096 bytes, which leaves the length
      // unchanged.
      file.seekp(4096);
      file << std::string(std::filesystem::file_size(db_path()) - 4096, '\x55');
    } else {
      // No SQLite header at all, so this file is not recognized as a database in the first place.
      write(db_path(), std::string(10000, 'x'));
    }
    // Read before the start, which moves the file away, and after the stream above has closed and
    // flushed. The copy set aside must match it byte for byte.
    const std::string damaged = kelmora_common::read_file(db_path()).value();
    write(legacy(), kLegacyFile);

    LogCapture logs;
    auto service = PersistenceService::start();
    EXPECT_FALSE(service->degraded()) << c.name;
    EXPECT_EQ(logs.count("is damaged"), 1) << c.name;
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      std::string name = entry.path().filename().string();
      // SQLite's companion files may be set aside under the same prefix; only the main file is
      // counted.
      if (name.starts_with("kelmora.sqlite.corrupt-") && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(kelmora_common::read_file(aside[0]).value(), damaged) << c.name;
    // The fresh database took the legacy layout, so nothing else was lost.
    ASSERT_TRUE(service->restored_session()) << c.name;
    EXPECT_EQ(service->restored_session()->layout.tabs.at(0).title, "old") << c.name;
    service->shutdown();
    EXPECT_EQ(sqlite3_cli(db_path(), "PRAGMA integrity_check;"), "ok\n") << c.name;
  }
}

// The process-wide service is made once per process, so these tests run their body in
// a fresh process: gtest runs the test again there, with a temporary home of its own,
// which the body gives up for this process's.
#define IN_A_FRESH_PROCESS(body)                                                     \
  do {                                                                               \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                  \
    ::setenv("KELMORA_TEST_PARENT_CONFIG", home_.config().c_str(), 0);               \
    EXPECT_EXIT(                                                                     \
        {                                                                            \
          std::filesystem::remove_all(home_.root());                                 \
          ::setenv("XDG_CONFIG_HOME", std::getenv("KELMORA_TEST_PARENT_CONFIG"), 1); \
          body;                                                                      \
          std::exit(0);                                                              \
        },                                                                           \
        ::testing::ExitedWithCode(0), "");                                           \
    ::unsetenv("KELMORA_TEST_PARENT_CONFIG");                                        \
  } while (false)

// The child runs this test from the top, including the macro's first setenv. Its last argument of
// 0 keeps a value that is already set, so the child still sees the parent's folder and writes
// there. Since std::exit skips the fixture's destructor, the child deletes its own temporary home
// first.
TEST_F(ServiceTest, TheProcessWideServiceStartsOnItsOwnThread) {
  // Commas in the body must stay inside parentheses, as they do in the send calls; a bare one
  // would split the macro argument. Exit code 1 means a session was found, 2 a wrong drop count.
  IN_A_FRESH_PROCESS({
    init_persistence();
    PersistenceWriter writer = persistence_writer();
    if (restored_session()) std::exit(1);
    writer.send(SaveBlock{block("b"), uuid_of(10), 1});
    writer.send(SaveCommand{"last", 1});
    shutdown_persistence();
    writer.send(SaveCommand{"after shutdown", 2});
    if (writer.dropped_requests() != 1) std::exit(2);
  });
  // The parent has waited for the child to exit, so the file is final. The command sent after
  // shutdown was dropped, which leaves one row in each table.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM blocks"), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 1);
}

TEST_F(ServiceTest, QueuedWritesAreExecutedWhenTheProgramExits) {
  // No shutdown call here: the std::exit at the end of the macro runs the normal exit handling,
  // and that has to drain all 200 queued commands.
  IN_A_FRESH_PROCESS({
    init_persistence();
    PersistenceWriter writer = persistence_writer();
    for (int i = 0; i < 200; ++i) writer.send(SaveCommand{"c" + std::to_string(i), i});
  });
  EXPECT_EQ(rows("SELECT COUNT(*) FROM command_history"), 200);
}

}  // namespace
}  // namespace kelmora_persistence
