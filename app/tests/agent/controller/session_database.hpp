#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/persistence.hpp"
#include "kelmora_persistence/records.hpp"

namespace kelmora::agent::controller::testing {

// A session database in a file of its own with its writer running; the file and its
// journal go when it does.
struct SessionDatabase {
  SessionDatabase() {
    auto w = kelmora_persistence::start_writer(path);
    EXPECT_TRUE(w) << w.error().message();
    writer = std::move(*w);
  }
  ~SessionDatabase() {
    writer.shutdown();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(path.string() + suffix, ec);
    }
  }
  SessionDatabase(const SessionDatabase&) = delete;
  SessionDatabase& operator=(const SessionDatabase&) = delete;

  // The database as the writer has left it once everything sent so far is written.
  kelmora_persistence::Database open() {
    writer.flush();
    auto db = kelmora_persistence::open_db(path);
    EXPECT_TRUE(db);
    return std::move(*db);
  }

  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("kelmora-controller-" + kelmora_persistence::Uuid::new_v4().to_string() + ".sqlite");
  kelmora_persistence::PersistenceWriter writer;
};

}  // namespace kelmora::agent::controller::testing
