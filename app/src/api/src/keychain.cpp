/*
 * Looks up, stores and deletes a secret for a service and account pair through libsecret's
 * synchronous calls. The three functions share one schema and the same two attributes, so an entry
 * stored by write is found by read and remove. Each call blocks its thread until the secret
 * service answers, and a GError comes back as an error value.
 */
#include "kelmora/api/keychain.hpp"

#include <libsecret/secret.h>

#include <string>

namespace kelmora::api::keychain {
namespace {

using kelmora_common::Error;

// The static object gives libsecret a pointer that stays valid for the whole run. The entry with
// the null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.kelmora.app.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of a GError and turns it into our error type.
Error take_error(GError* error) {
  // The message is copied before g_error_free releases it.
  Error out(error != nullptr && error->message != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return out;
}

}  // namespace

kelmora_common::Result<std::optional<std::string>> read(std::string_view service,
                                                        std::string_view account) {
  // The views need not end in a NUL, which the C calls require, hence the copies. The attribute
  // names and values are variadic arguments closed by a nullptr.
  const std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                              "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error));
  // No error and no secret means that no entry matched, which is a successful empty answer.
  if (secret == nullptr) return std::optional<std::string>();
  std::string value(secret);
  // libsecret allocated this buffer, so its own function must release it, which also wipes it. The
  // copy has to be made first.
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

kelmora_common::Result<void> write(std::string_view service, std::string_view account,
                                   std::string_view secret) {
  const std::string s(service), a(account), v(secret);
  // The label is for people browsing the keyring; lookups go by the attributes alone.
  const std::string label = "Kelmora (" + s + ")";
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           v.c_str(), nullptr, &error, "service", s.c_str(),
                                           "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error));
  if (!ok) return std::unexpected(Error("the credential store refused the secret"));
  return {};
}

kelmora_common::Result<bool> remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_error(error));
  // False without an error means there was nothing to delete.
  return removed != FALSE;
}

}  // namespace kelmora::api::keychain
