#pragma once

#include <SQLiteCpp/Database.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kelmora_common/error.hpp"

namespace kelmora_persistence::detail {

struct Migration {
  std::string_view name;  // "2026-06-10-000000_initial"
  const char* up;
};

// Every migration of the schema, oldest first.
std::span<const Migration> migrations();

// "20260610000000" for "2026-06-10-000000_initial": the name up to its first
// underscore with the dashes removed.
std::string migration_version(std::string_view name);

inline constexpr const char* kMigrationsTable = "__kelmora_schema_migrations";

// Applies the first `count` migrations that are not yet recorded, each in its own
// transaction. Errors carry the runner's text alone.
kelmora_common::Result<void> run_migrations(SQLite::Database& db, std::size_t count);

}  // namespace kelmora_persistence::detail
