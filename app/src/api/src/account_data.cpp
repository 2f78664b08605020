/*
 * Turns the JSON tree of an account reply into an AccountData value or the first error met.
 * decode_account_data finds the user, usage and models members and hands them to one decoder each;
 * a decoder wraps its object in a Members view and pulls the fields through typed readers. Errors
 * travel back up through early returns, so a reply is taken whole or not at all. No state outlives
 * a call.
 */
#include "kelmora/api/account_data.hpp"

#include <nlohmann/json.hpp>

#include "kelmora/api/json_reader.hpp"

namespace kelmora::api {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using Json = nlohmann::json;

// Reads the members of one object; a missing optional member keeps the default already in
// the target.
class Members {
 public:
  // Keeps a reference and a view, not copies, so the JSON value and the place name must outlive
  // this object.
  Members(const Json& value, std::string_view where) : value_(value), where_(where) {}

  // Has to run before the readers. nlohmann's find gives end() on anything that is not an object,
  // so without this check a wrong type would be reported as a missing field, or pass as all
  // defaults where the members are optional.
  Result<void> check_object() const {
    if (!value_.is_object())
      return std::unexpected(with_place(json::invalid_type(value_, "a map")));
    return {};
  }

  // Only an absent key counts as missing. A key present with null is a type error even when it is
  // optional, and out is written only on success.
  Result<void> text(std::string_view key, std::string& out, bool required) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key, required);
    if (!v->is_string()) return std::unexpected(with_place(json::invalid_type(*v, "a string")));
    out = v->get<std::string>();
    return {};
  }

  // nlohmann counts unsigned values as integers too, and its parser stores non-negative numbers as
  // unsigned, so the two kinds are taken apart: -5 goes through the first branch, 5 through the
  // second. 9223372036854775808 is one above INT64_MAX and is refused, as is 5.0, which is held as
  // a float.
  Result<void> integer(std::string_view key, std::int64_t& out, bool required) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key, required);
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<std::int64_t>();
      return {};
    }
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      return {};
    }
    return std::unexpected(with_place(json::invalid_type(*v, "i64")));
  }

  Result<void> boolean(std::string_view key, bool& out, bool required) const {
    const Json* v = find(key);
    if (v == nullptr) return missing(key, required);
    if (!v->is_boolean()) return std::unexpected(with_place(json::invalid_type(*v, "a boolean")));
    out = v->get<bool>();
    return {};
  }

  const Json* find(std::string_view key) const {
    auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
  }

  Result<void> missing(std::string_view key, bool required) const {
    if (!required) return {};
    return std::unexpected(with_place(Error("missing field `" + std::string(key) + "`")));
  }

 private:
  Error with_place(Error e) const { return e.context(where_); }

  const Json& value_;
  std::string_view where_;
};

// Leaves the enclosing function with the error of a failed reader. Only the error is passed on, so
// it works whatever value type that function returns.
#define KELMORA_TRY(expr)                                          \
  do {                                                             \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

Result<UserInfo> decode_user(const Json& v) {
  Members m(v, "user");
  UserInfo u;
  KELMORA_TRY(m.check_object());
  KELMORA_TRY(m.text("id", u.id, true));
  KELMORA_TRY(m.text("email", u.email, true));
  KELMORA_TRY(m.text("first_name", u.first_name, true));
  KELMORA_TRY(m.text("last_name", u.last_name, true));
  KELMORA_TRY(m.text("display_name", u.display_name, true));
  KELMORA_TRY(m.text("avatar_url", u.avatar_url, false));
  KELMORA_TRY(m.text("tier", u.tier, false));
  KELMORA_TRY(m.integer("created_at", u.created_at, true));
  return u;
}

// The paid and free sections may each be absent, which leaves their defaults, but a section that
// is there has to be an object; null is refused.
Result<UsageInfo> decode_usage(const Json& v) {
  Members m(v, "usage");
  UsageInfo u;
  KELMORA_TRY(m.check_object());
  if (const Json* paid = m.find("paid")) {
    Members p(*paid, "usage.paid");
    KELMORA_TRY(p.check_object());
    KELMORA_TRY(p.boolean("is_paid", u.paid.is_paid, false));
    KELMORA_TRY(p.integer("cap_mc", u.paid.cap_mc, false));
    KELMORA_TRY(p.integer("used_mc", u.paid.used_mc, false));
    KELMORA_TRY(p.integer("balance_mc", u.paid.balance_mc, false));
    KELMORA_TRY(p.integer("resets_at", u.paid.resets_at, false));
  }
  if (const Json* free = m.find("free")) {
    Members f(*free, "usage.free");
    KELMORA_TRY(f.check_object());
    KELMORA_TRY(f.integer("cap_mc", u.free.cap_mc, false));
    KELMORA_TRY(f.integer("used_mc", u.free.used_mc, false));
    KELMORA_TRY(f.integer("resets_at", u.free.resets_at, false));
  }
  KELMORA_TRY(m.integer("deposit_balance_mc", u.deposit_balance_mc, false));
  KELMORA_TRY(m.boolean("allow_credit_usage", u.allow_credit_usage, false));
  return u;
}

Result<ModelInfo> decode_model(const Json& v) {
  Members m(v, "models");
  ModelInfo model;
  KELMORA_TRY(m.check_object());
  KELMORA_TRY(m.text("id", model.id, true));
  KELMORA_TRY(m.text("name", model.name, true));
  KELMORA_TRY(m.text("provider", model.provider, true));
  KELMORA_TRY(m.integer("context_window", model.context_window, true));
  KELMORA_TRY(m.boolean("is_active", model.is_active, true));
  return model;
}

}  // namespace

Result<AccountData> decode_account_data(const Json& value) {
  Members root(value, "account");
  KELMORA_TRY(root.check_object());
  AccountData data;
  const Json* user = root.find("user");
  if (user == nullptr) return std::unexpected(Error("missing field `user`"));
  auto u = decode_user(*user);
  if (!u) return std::unexpected(u.error());
  data.user = std::move(*u);

  const Json* usage = root.find("usage");
  if (usage == nullptr) return std::unexpected(Error("missing field `usage`"));
  auto g = decode_usage(*usage);
  if (!g) return std::unexpected(g.error());
  data.usage = *g;

  const Json* models = root.find("models");
  if (models == nullptr) return std::unexpected(Error("missing field `models`"));
  // An empty array is fine and gives no models, while one bad entry fails the whole reply.
  if (!models->is_array()) return std::unexpected(json::invalid_type(*models, "a sequence"));
  for (const auto& item : *models) {
    auto m = decode_model(item);
    if (!m) return std::unexpected(m.error());
    data.models.push_back(std::move(*m));
  }
  return data;
}

#undef KELMORA_TRY

}  // namespace kelmora::api
