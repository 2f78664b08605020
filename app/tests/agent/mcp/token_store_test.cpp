#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "memory_credential_store.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::testing::permission_bits;
using kelmora_common::testing::TempHome;
using nlohmann::json;

TEST(McpTokenStore, FileNamesNeverCollide) {
  EXPECT_EQ(mcp_token_file_name("my-server"), "my-server.json");
  EXPECT_EQ(mcp_token_file_name("a.b"), "a_2eb.json");
  EXPECT_EQ(mcp_token_file_name("a_b"), "a_5fb.json");
  EXPECT_EQ(mcp_token_file_name("../x"), "_2e_2e_2fx.json");
  EXPECT_EQ(mcp_token_file_name(""), "_.json");
  EXPECT_NE(mcp_token_file_name(std::string(300, 'a')), mcp_token_file_name(std::string(301, 'a')));
  EXPECT_LT(mcp_token_file_name(std::string(300, 'a')).size(), 200u);
  EXPECT_EQ(mcp_token_account("a.b"), "mcp_token:a.b");
}

TEST(McpTokenStore, TheCredentialStoreComesFirstAndNoClearCopyIsLeft) {
  TempHome home;
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  set_mcp_credential_store(store);
  json token = {{"access_token", "a"}};
  auto saved = save_mcp_token("srv", token);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(store->entries.at("mcp_token:srv"), token.dump(2));
  EXPECT_FALSE(std::filesystem::exists(mcp_token_path("srv")));
  EXPECT_EQ(load_mcp_token("srv"), token);
  EXPECT_TRUE(has_mcp_token("srv"));

  // A store that refuses gets the file, private to the user, and loses its older entry.
  store->refuse = true;
  json newer = {{"access_token", "b"}};
  saved = save_mcp_token("srv", newer);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, mcp_token_path("srv").string());
  EXPECT_EQ(permission_bits(mcp_token_path("srv")), 0600u);
  EXPECT_EQ(permission_bits(mcp_token_path("srv").parent_path()), 0700u);
  EXPECT_FALSE(store->entries.contains("mcp_token:srv"));
  EXPECT_EQ(load_mcp_token("srv"), newer);

  // A store entry that is not JSON is passed over for the file.
  store->entries["mcp_token:srv"] = "not json";
  EXPECT_EQ(load_mcp_token("srv"), newer);

  delete_mcp_token("srv");
  EXPECT_FALSE(std::filesystem::exists(mcp_token_path("srv")));
  EXPECT_FALSE(store->entries.contains("mcp_token:srv"));
  EXPECT_FALSE(load_mcp_token("srv").has_value());
  EXPECT_FALSE(has_mcp_token("srv"));
  set_mcp_credential_store(nullptr);
}

TEST(McpTokenStore, WithoutACredentialStoreTheFileServes) {
  TempHome home;
  set_mcp_credential_store(nullptr);
  EXPECT_FALSE(load_mcp_token("x").has_value());
  delete_mcp_token("never-stored");
  ASSERT_TRUE(save_mcp_token("x", json{{"token", "t"}}).has_value());
  EXPECT_EQ(kelmora_common::read_file(mcp_token_path("x")).value(), "{\n  \"token\": \"t\"\n}");
  EXPECT_TRUE(mcp_token_path("x").string().starts_with(home.config().string()));
  ASSERT_TRUE(kelmora_common::write_file_atomically(mcp_token_path("y"), "{broken").has_value());
  EXPECT_TRUE(has_mcp_token("y"));
  EXPECT_FALSE(load_mcp_token("y").has_value());
}

// The store the program hands the MCP client where no session bus offers the desktop's:
// tokens and the secrets of mcp.json go to the private secrets file, no clear copy is left
// in mcp.json or the token folder, and the next run reads them back; a secret that an
// older mcp.json holds in the clear still loads.
TEST(McpTokenStore, WithoutASessionBusSecretsGoToThePrivateSecretsFile) {
  TempHome home;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  set_mcp_credential_store(program_credential_store());

  const json token = {{"access_token", "oauth-secret"}};
  EXPECT_EQ(save_mcp_token("remote", token), "credential store (mcp_token:remote)");
  EXPECT_FALSE(std::filesystem::exists(mcp_token_path("remote")));
  EXPECT_EQ(permission_bits(mcp_secrets_file_path()), 0600u);
  EXPECT_EQ(permission_bits(mcp_secrets_file_path().parent_path()), 0700u);
  const McpServerEntry remote{.name = "remote",
                              .command = "https://mcp.example/mcp",
                              .transport = McpTransport::Sse,
                              .bearer_token = "bearer-secret"};
  ASSERT_TRUE(save_mcp_servers_file({remote}).has_value());
  EXPECT_EQ(kelmora_common::read_file(mcp_json_path()).value().find("bearer-secret"),
            std::string::npos);

  set_mcp_credential_store(file_credential_store(mcp_secrets_file_path()));
  EXPECT_EQ(load_mcp_token("remote"), token);
  EXPECT_EQ(load_mcp_servers_file(), std::vector<McpServerEntry>{remote});
  delete_mcp_token("remote");
  EXPECT_FALSE(load_mcp_token("remote").has_value());

  ASSERT_TRUE(
      kelmora_common::write_file_atomically(
          mcp_json_path(),
          R"({"mcpServers":{"old":{"url":"https://old.example/mcp","bearerToken":"clear"}}})")
          .has_value());
  const auto old = load_mcp_servers_file();
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].bearer_token, "clear");
  set_mcp_credential_store(nullptr);
  if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
}

// A secrets file that does not parse is never written over: what it holds may still be
// recovered, and the caller keeps its secret where it was.
TEST(McpTokenStore, AnUnreadableSecretsFileIsRefusedNotOverwritten) {
  TempHome home;
  const auto path = home.config() / "kelmora" / "mcp-secrets.json";
  ASSERT_TRUE(kelmora_common::create_dirs(path.parent_path(), 0700).has_value());
  ASSERT_TRUE(kelmora_common::write_file_atomically(path, "{cut off").has_value());
  auto store = file_credential_store(path);
  EXPECT_FALSE(store->get("a").has_value());
  EXPECT_FALSE(store->set("a", "secret").has_value());
  store->remove("a");
  EXPECT_EQ(kelmora_common::read_file(path).value(), "{cut off");

  set_mcp_credential_store(store);
  EXPECT_EQ(save_mcp_token("srv", json{{"access_token", "t"}}), mcp_token_path("srv").string());
  EXPECT_EQ(load_mcp_token("srv"), (json{{"access_token", "t"}}));
  set_mcp_credential_store(nullptr);
}

}  // namespace
}  // namespace kelmora::agent::mcp
