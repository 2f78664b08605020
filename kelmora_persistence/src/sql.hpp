#pragma once

// The thin layer between the session store and SQLiteCpp: a connection with its
// statement cache, typed binds, and rows decoded by column type. SQLiteCpp throws;
// everything here catches at this boundary and returns errors.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelmora_persistence/database.hpp"

namespace kelmora_persistence::detail {

struct DatabaseImpl {
  DatabaseImpl(std::filesystem::path p, SQLite::Database d)
      : path(std::move(p)), db(std::move(d)) {}

  std::filesystem::path path;
  SQLite::Database db;
  // Keyed by the address of the statement's text constant: each fixed statement is
  // prepared once per connection.
  std::unordered_map<const char*, std::unique_ptr<SQLite::Statement>> cache;

  static Database wrap(std::unique_ptr<DatabaseImpl> impl) { return Database(std::move(impl)); }
};

struct SqlNull {};
using SqlValue =
    std::variant<SqlNull, std::int64_t, double, std::string_view, std::span<const std::uint8_t>>;

inline SqlValue sql_blob(const Uuid& uuid) {
  return std::span<const std::uint8_t>(uuid.bytes);
}
inline SqlValue sql_flag(bool flag) {
  return std::int64_t{flag ? 1 : 0};
}
inline SqlValue sql_real(float value) {
  return static_cast<double>(value);
}

template <typename T>
SqlValue sql_opt(const std::optional<T>& value) {
  if (!value) return SqlNull{};
  if constexpr (std::is_same_v<T, float>) {
    return sql_real(*value);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return sql_blob(*value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string_view(*value);
  } else {
    return static_cast<std::int64_t>(*value);
  }
}

using Binds = std::initializer_list<SqlValue>;

// One result row, decoded by the type the schema gives each column. A NULL in a column
// read as not-null marks the row bad; the statement then fails as a whole.
class Row {
 public:
  explicit Row(SQLite::Statement& statement) : statement_(statement) {}

  std::int64_t i64(int column);
  std::optional<std::int64_t> opt_i64(int column);
  float f32(int column);
  std::optional<float> opt_f32(int column);
  std::string text(int column);
  std::optional<std::string> opt_text(int column);
  std::vector<std::uint8_t> blob(int column);
  std::optional<std::vector<std::uint8_t>> opt_blob(int column);

  bool had_unexpected_null() const { return unexpected_null_; }

 private:
  bool is_null(int column);
  SQLite::Statement& statement_;
  bool unexpected_null_ = false;
};

inline constexpr std::string_view kUnexpectedNull = "Unexpected null for non-null column";
inline constexpr std::string_view kRecordNotFound = "Record not found";

// The cached statement for `sql`, reset with its bindings cleared.
SQLite::Statement& cached_statement(Database& db, const char* sql);
void bind_all(SQLite::Statement& statement, std::span<const SqlValue> binds);

// Executes a statement that returns no rows; the changed-row count.
Result<int> execute(Database& db, const char* sql, Binds binds);
// As execute, for a text built at run time (a list test); prepared afresh.
Result<int> execute_text(Database& db, const std::string& sql, std::span<const SqlValue> binds);

// Steps through the rows of a cached statement, calling on_row(Row&) for each; stops
// after the first row when `first_only`.
template <typename OnRow>
Result<void> query(Database& db, const char* sql, Binds binds, OnRow&& on_row,
                   bool first_only = false) {
  try {
    SQLite::Statement& statement = cached_statement(db, sql);
    bind_all(statement, std::span<const SqlValue>(binds.begin(), binds.size()));
    while (statement.executeStep()) {
      Row row(statement);
      on_row(row);
      if (row.had_unexpected_null()) {
        statement.reset();
        return std::unexpected(Error(std::string(kUnexpectedNull)));
      }
      if (first_only) break;
    }
    statement.reset();
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// A first-row read: the decoded value, nullopt when no row came back.
template <typename T, typename Decode>
Result<std::optional<T>> query_first(Database& db, const char* sql, Binds binds, Decode&& decode) {
  std::optional<T> out;
  auto r = query(
      db, sql, binds, [&](Row& row) { out = decode(row); }, true);
  if (!r) return std::unexpected(r.error());
  return out;
}

// Runs `script` (several statements) on the connection.
Result<void> execute_script(SQLite::Database& db, const char* script);

}  // namespace kelmora_persistence::detail
