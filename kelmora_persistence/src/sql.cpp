#include "sql.hpp"

namespace kelmora_persistence::detail {

bool Row::is_null(int column) {
  return statement_.getColumn(column).isNull();
}

std::int64_t Row::i64(int column) {
  if (is_null(column)) {
    unexpected_null_ = true;
    return 0;
  }
  return statement_.getColumn(column).getInt64();
}

std::optional<std::int64_t> Row::opt_i64(int column) {
  if (is_null(column)) return std::nullopt;
  return statement_.getColumn(column).getInt64();
}

float Row::f32(int column) {
  if (is_null(column)) {
    unexpected_null_ = true;
    return 0.0f;
  }
  return static_cast<float>(statement_.getColumn(column).getDouble());
}

std::optional<float> Row::opt_f32(int column) {
  if (is_null(column)) return std::nullopt;
  return static_cast<float>(statement_.getColumn(column).getDouble());
}

std::string Row::text(int column) {
  if (is_null(column)) {
    unexpected_null_ = true;
    return {};
  }
  return statement_.getColumn(column).getString();
}

std::optional<std::string> Row::opt_text(int column) {
  if (is_null(column)) return std::nullopt;
  return statement_.getColumn(column).getString();
}

std::vector<std::uint8_t> Row::blob(int column) {
  if (is_null(column)) {
    unexpected_null_ = true;
    return {};
  }
  SQLite::Column c = statement_.getColumn(column);
  const auto* data = static_cast<const std::uint8_t*>(c.getBlob());
  return std::vector<std::uint8_t>(data, data + c.getBytes());
}

std::optional<std::vector<std::uint8_t>> Row::opt_blob(int column) {
  if (is_null(column)) return std::nullopt;
  return blob(column);
}

SQLite::Statement& cached_statement(Database& db, const char* sql) {
  auto& cache = db.impl().cache;
  auto it = cache.find(sql);
  if (it == cache.end()) {
    it = cache.emplace(sql, std::make_unique<SQLite::Statement>(db.impl().db, sql)).first;
  } else {
    it->second->reset();
    it->second->clearBindings();
  }
  return *it->second;
}

void bind_all(SQLite::Statement& statement, std::span<const SqlValue> binds) {
  int index = 1;
  for (const SqlValue& value : binds) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, SqlNull>) {
            statement.bind(index);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            statement.bind(index, static_cast<int64_t>(v));
          } else if constexpr (std::is_same_v<V, double>) {
            statement.bind(index, v);
          } else if constexpr (std::is_same_v<V, std::string_view>) {
            statement.bind(index, std::string(v));
          } else {
            statement.bind(index, v.data(), static_cast<int>(v.size()));
          }
        },
        value);
    ++index;
  }
}

Result<int> execute(Database& db, const char* sql, Binds binds) {
  try {
    SQLite::Statement& statement = cached_statement(db, sql);
    bind_all(statement, std::span<const SqlValue>(binds.begin(), binds.size()));
    int changed = statement.exec();
    statement.reset();
    return changed;
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

Result<int> execute_text(Database& db, const std::string& sql, std::span<const SqlValue> binds) {
  try {
    SQLite::Statement statement(db.impl().db, sql);
    bind_all(statement, binds);
    return statement.exec();
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

Result<void> execute_script(SQLite::Database& db, const char* script) {
  try {
    db.exec(script);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

}  // namespace kelmora_persistence::detail
