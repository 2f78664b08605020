/*
 * Follows mcp.json through its life: reading it into entries and issues, saving entries back,
 * moving servers over from legacy settings, and turning entries into launch configs. Each
 * McpConfig test creates a TempHome before anything else, because mcp_json_path leads into the
 * home folder. The credential store is shared state installed through set_mcp_credential_store, so
 * the tests that install one take it out again at their end. Reading and saving are mostly checked
 * as a pair, since a save also looks at what the file already holds.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/config.hpp"
#include "kelmora/agent/mcp/launch.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"
#include "memory_credential_store.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::testing::permission_bits;
using kelmora_common::testing::TempHome;

// Writes the raw text, bypassing save_mcp_servers_file, so tests can set up files that a save
// would not produce. The folder may not exist yet in a new home. ASSERT_TRUE needs a function that
// returns void, as it leaves by a plain return.
void write_mcp_json(std::string_view text) {
  kelmora_common::create_dirs(mcp_json_path().parent_path());
  ASSERT_TRUE(kelmora_common::write_file_atomically(mcp_json_path(), text).has_value());
}

// An unreadable file gives a marker text, so a comparison fails with a clear message instead of
// the helper failing itself.
std::string read_mcp_json() {
  return kelmora_common::read_file(mcp_json_path()).value_or("<missing>");
}

std::vector<std::string> names(const std::vector<McpServerEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(McpConfig, MissingFileIsAnEmptyListWithoutIssues) {
  TempHome home;
  auto file = read_mcp_servers_file();
  EXPECT_TRUE(file.entries.empty());
  EXPECT_TRUE(file.issues.empty());
  EXPECT_EQ(mcp_json_path(), home.home() / ".kelmora" / "mcp.json");
}

TEST(McpConfig, DefinitionsBecomeEntriesInByteOrder) {
  TempHome home;
  // A definition with a URL is remote: the URL lands in the command field, and "command" and
  // "args" are dropped. A local one drops the bearer token instead. An empty definition still
  // gives a local entry with an empty command, and of two equal names the later wins; neither is
  // an issue.
  write_mcp_json(R"({"mcpServers": {
    "b": {"command": "node", "args": ["x.js"], "env": {"K": "v"}, "bearerToken": "dropped"},
    "A": {"url": "https://a.example/mcp", "command": "ignored", "args": ["gone"],
          "bearerToken": "tok", "disabled": true},
    "a": {},
    "dup": {"command": "first"}, "dup": {"command": "second"}
  }, "other": 1})");
  auto file = read_mcp_servers_file();
  EXPECT_TRUE(file.issues.empty());
  // Names sort by byte value, so "A" comes before "a" whatever the order in the file. The size
  // must be right before the entries are indexed below.
  ASSERT_EQ(names(file.entries), (std::vector<std::string>{"A", "a", "b", "dup"}));
  const auto& remote = file.entries[0];
  EXPECT_EQ(remote.transport, McpTransport::Sse);
  EXPECT_EQ(remote.command, "https://a.example/mcp");
  EXPECT_TRUE(remote.args.empty());
  EXPECT_EQ(remote.bearer_token, "tok");
  EXPECT_FALSE(remote.enabled);
  EXPECT_EQ(file.entries[1].transport, McpTransport::Stdio);
  EXPECT_EQ(file.entries[1].command, "");
  const auto& local = file.entries[2];
  EXPECT_EQ(local.args, (std::vector<std::string>{"x.js"}));
  EXPECT_EQ(local.env, (std::map<std::string, std::string>{{"K", "v"}}));
  EXPECT_FALSE(local.bearer_token.has_value());
  EXPECT_EQ(file.entries[3].command, "second");
}

TEST(McpConfig, ABrokenDefinitionSkipsOnlyThatServer) {
  TempHome home;
  // A null "args" is an error, unlike a missing one. Each bad definition gives one issue under its
  // own name, and these come sorted by name, which is why "bad-args" is the first.
  write_mcp_json(R"({"mcpServers": {
    "good": {"command": "node"},
    "bad-args": {"command": "node", "args": null},
    "bad-env": {"command": "node", "env": {"N": 1}},
    "bad-flag": {"command": "node", "disabled": "yes"},
    "not-object": [1, 2]
  }})");
  auto file = read_mcp_servers_file();
  EXPECT_EQ(names(file.entries), (std::vector<std::string>{"good"}));
  ASSERT_EQ(file.issues.size(), 4u);
  EXPECT_EQ(file.issues[0].server, "bad-args");
  EXPECT_EQ(file.issues[0].message, "\"args\" must be an array of strings");
}

// The parsed form keeps only the last of a repeated key, so a second "mcpServers" or a
// definition's own key given twice is reported, and a save leaves such a file as it is.
TEST(McpConfig, AKeyGivenTwiceWhereItMattersIsReportedAndNeverSavedOver) {
  TempHome home;
  struct Case {
    const char* text;
    std::vector<std::string> loaded;
    McpConfigIssue issue;
  };
  // The scope of the damage differs. A second "mcpServers" makes the whole list doubtful, so
  // nothing loads and the issue has an empty server name. A repeated key inside "a" costs only
  // "a", and "b" still loads.
  const Case cases[] = {
      {R"({"mcpServers": {"a": {"command": "x"}}, "mcpServers": {"b": {"command": "y"}}})",
       {},
       {"", "mcp.json gives \"mcpServers\" twice"}},
      {R"({"mcpServers": {"a": {"command": "x", "disabled": true, "disabled": false},
                          "b": {"command": "y"}}})",
       {"b"},
       {"a", "\"disabled\" is given twice"}},
  };
  for (const auto& c : cases) {
    write_mcp_json(c.text);
    auto file = read_mcp_servers_file();
    EXPECT_EQ(names(file.entries), c.loaded) << c.text;
    EXPECT_EQ(file.issues, std::vector<McpConfigIssue>{c.issue}) << c.text;
    auto saved = save_mcp_servers_file({McpServerEntry{.name = "z", .command = "c"}});
    ASSERT_FALSE(saved.has_value()) << c.text;
    EXPECT_NE(saved.error().message().find("twice; not overwriting it"), std::string::npos);
    // The comparison is with the exact text, so the refused save must not even have reformatted
    // the file.
    EXPECT_EQ(read_mcp_json(), c.text);
  }
  // Skipped keys may repeat, a later definition of a name replaces the earlier one (its
  // repeated key with it), and a variable's later value wins.
  write_mcp_json(R"({"x": 1, "x": 2, "mcpServers": {
    "a": {"command": "old", "disabled": true, "disabled": true},
    "a": {"command": "new", "t": 1, "t": 2, "env": {"V": "1", "V": "2"}}}})");
  auto file = read_mcp_servers_file();
  EXPECT_TRUE(file.issues.empty());
  ASSERT_EQ(names(file.entries), std::vector<std::string>{"a"});
  EXPECT_EQ(file.entries[0].command, "new");
  EXPECT_EQ(file.entries[0].env, (std::map<std::string, std::string>{{"V", "2"}}));
  EXPECT_TRUE(save_mcp_servers_file(file.entries).has_value());
}

// A definition or a legacy element written as a list names its fields by position.
TEST(McpConfig, ARecordWrittenAsAListIsReadByPosition) {
  TempHome home;
  // The positions are URL, command, arguments, environment, bearer token and the disabled flag.
  // "local" therefore ends up switched off, and its token is dropped as for any local server. Two
  // elements are enough for "remote"; one element is too few and seven are too many.
  write_mcp_json(R"({"mcpServers": {
    "local": [null, "node", ["s.js"], {"K": "v"}, "dropped", true],
    "remote": ["https://r.example/mcp", null],
    "short": ["https://r.example/mcp"],
    "long": [null, "node", [], {}, null, false, "extra"]
  }})");
  auto file = read_mcp_servers_file();
  ASSERT_EQ(names(file.entries), (std::vector<std::string>{"local", "remote"}));
  const McpServerEntry local{
      .name = "local", .command = "node", .args = {"s.js"}, .env = {{"K", "v"}}, .enabled = false};
  EXPECT_EQ(file.entries[0], local);
  EXPECT_EQ(file.entries[1].transport, McpTransport::Sse);
  EXPECT_EQ(file.entries[1].command, "https://r.example/mcp");
  ASSERT_EQ(file.issues.size(), 2u);
  EXPECT_EQ(file.issues[0].server, "long");
  EXPECT_EQ(file.issues[1].server, "short");

  // Migration does nothing while mcp.json exists, so the file has to go before the legacy form can
  // be tested.
  std::filesystem::remove(mcp_json_path());
  EXPECT_FALSE(migrate_legacy_mcp_servers(R"({"mcp_servers": [["fs"]]})"));
  // A legacy record has another order: name, command, transport, arguments. What is left out takes
  // its default, so the entry is enabled.
  EXPECT_TRUE(
      migrate_legacy_mcp_servers(R"({"mcp_servers": [["fs", "npx", {"stdio": null}, ["srv"]]]})"));
  const McpServerEntry fs{.name = "fs", .command = "npx", .args = {"srv"}};
  EXPECT_EQ(load_mcp_servers_file(), std::vector<McpServerEntry>{fs});
}

TEST(McpConfig, AFileThatIsNotAServerObjectIsOneIssue) {
  TempHome home;
  // In turn: a byte order mark before the object, a null server list, an array at the top, and
  // extra text after the object. As the fault lies in the file and not in one definition, the
  // issue names no server.
  for (const char* text : {"\xEF\xBB\xBF{}", "{\"mcpServers\": null}", "[1]", "{} x"}) {
    write_mcp_json(text);
    auto file = read_mcp_servers_file();
    EXPECT_TRUE(file.entries.empty()) << text;
    ASSERT_EQ(file.issues.size(), 1u) << text;
    EXPECT_EQ(file.issues[0].server, "");
  }
}

TEST(McpConfig, SavingWritesThePrettyFormAndReadsBack) {
  TempHome home;
  // An empty list still creates the file, with two-space indentation and no newline at the end.
  ASSERT_TRUE(save_mcp_servers_file({}).has_value());
  EXPECT_EQ(read_mcp_json(), "{\n  \"mcpServers\": {}\n}");

  McpServerEntry remote{"web", "https://x/mcp", McpTransport::Sse, {"a"},           {{"K", "v"}},
                        true,  "tok",           "https://auth",    "https://token", "read"};
  McpServerEntry local{
      "local", "node",    McpTransport::Stdio, {"s.js"},     {{"Z", "1"}, {"A", "2"}},
      false,   "dropped", std::nullopt,        std::nullopt, std::nullopt};
  // This copy shares the name "local" and comes first in the list, so the save must let the later
  // entry win and write "node", not "older".
  McpServerEntry older = local;
  older.command = "older";
  ASSERT_TRUE(save_mcp_servers_file({older, remote, local}).has_value());
  // Only what applies to the kind of server is written: "web" loses its arguments, environment and
  // OAuth URLs, and "local" loses its bearer token. "disabled" appears only when a server is off.
  // Servers and variables are sorted by name.
  EXPECT_EQ(read_mcp_json(), R"({
  "mcpServers": {
    "local": {
      "command": "node",
      "args": [
        "s.js"
      ],
      "env": {
        "A": "2",
        "Z": "1"
      },
      "disabled": true
    },
    "web": {
      "url": "https://x/mcp",
      "bearerToken": "tok",
      "oauthScope": "read"
    }
  }
})");
  auto back = load_mcp_servers_file();
  ASSERT_EQ(names(back), (std::vector<std::string>{"local", "web"}));
  EXPECT_EQ(back[1].oauth_scope, "read");
  EXPECT_FALSE(back[1].auth_url.has_value());
  EXPECT_TRUE(back[1].args.empty());
}

TEST(McpConfig, SavingKeepsWhatItCouldNotRead) {
  TempHome home;
  // Three kinds of content meet here: keys the program does not know ("theme", "timeout"), a
  // definition it cannot read, and one that the caller drops on purpose.
  write_mcp_json(R"({"theme": "x", "mcpServers": {
    "keep": {"command": "node", "timeout": 30},
    "broken": {"command": 5},
    "removed": {"command": "old"}
  }})");
  auto entries = load_mcp_servers_file();
  ASSERT_EQ(names(entries), (std::vector<std::string>{"keep", "removed"}));
  // Takes out "removed". "broken" was not in the loaded list either, so a save has to tell a
  // server the caller dropped from one it could not read; only the first may disappear from the
  // file.
  entries.erase(entries.begin() + 1);
  entries[0].args = {"new.js"};
  ASSERT_TRUE(save_mcp_servers_file(entries).has_value());
  // "theme" stays ahead of "mcpServers" as in the old file, while the servers are sorted. In
  // "keep" the known fields come first and the unknown "timeout" follows them.
  EXPECT_EQ(read_mcp_json(), R"({
  "theme": "x",
  "mcpServers": {
    "broken": {
      "command": 5
    },
    "keep": {
      "command": "node",
      "args": [
        "new.js"
      ],
      "timeout": 30
    }
  }
})");
}

TEST(McpConfig, SavingRefusesToOverwriteAFileThatIsNotJson) {
  TempHome home;
  write_mcp_json("{ \"mcpServers\": { oops");
  auto saved = save_mcp_servers_file({McpServerEntry{.name = "x", .command = "y"}});
  EXPECT_FALSE(saved.has_value());
  // Text that does not parse cannot be merged with the new entries, so the save fails and leaves
  // it as it was for the user to repair.
  EXPECT_EQ(read_mcp_json(), "{ \"mcpServers\": { oops");
}

TEST(McpConfig, LegacyServersMoveOnceIntoTheServerFile) {
  TempHome home;
  // "fs" occurs twice with different settings. The later record replaces the earlier one as a
  // whole, so the entry runs "npx2", and nothing of the first record, such as its "disabled",
  // carries over.
  const char* settings = R"({"selected_model": "m", "mcp_servers": [
    {"name": "fs", "command": "npx", "args": ["srv"], "env": {"A": "1"}, "disabled": true},
    {"name": "web", "command": "https://w/mcp", "transport": {"sse": null}, "bearer_token": "t",
     "oauth_scope": "read", "auth_url": null},
    {"name": "fs", "command": "npx2"}
  ]})";
  EXPECT_TRUE(migrate_legacy_mcp_servers(settings));
  auto entries = load_mcp_servers_file();
  ASSERT_EQ(names(entries), (std::vector<std::string>{"fs", "web"}));
  EXPECT_EQ(entries[0].command, "npx2");
  EXPECT_TRUE(entries[0].enabled);
  EXPECT_EQ(entries[1].bearer_token, "t");
  EXPECT_EQ(entries[1].oauth_scope, "read");
  // Once the file exists nothing moves again.
  EXPECT_FALSE(migrate_legacy_mcp_servers(R"({"mcp_servers": [{"name": "z", "command": "c"}]})"));
  EXPECT_EQ(names(load_mcp_servers_file()), (std::vector<std::string>{"fs", "web"}));
}

TEST(McpConfig, LegacyListsThatCannotBeReadMoveNothing) {
  TempHome home;
  // One unreadable record stops the whole move: "a" is fine in the row with the incomplete "b",
  // yet it is not moved alone.
  for (const char* text :
       {"", "not json", "[]", R"({"mcp_servers": {}})", R"({"mcp_servers": []})",
        R"({"mcp_servers": [{"name": "a", "command": "c"}, {"name": "b"}]})",
        R"({"mcp_servers": [{"name": "a", "command": "c", "transport": "http"}]})",
        R"({"mcp_servers": [{"name": "a", "url": "https://x"}]})",
        // One of the record's own keys twice: which value was meant is unknown.
        R"({"mcp_servers": [{"name": "a", "command": "c", "command": "d"}]})",
        R"({"mcp_servers": [{"name": "a", "command": "c", "enabled": true, "enabled": false}]})"}) {
    EXPECT_FALSE(migrate_legacy_mcp_servers(text)) << text;
    // The file must stay absent as well, because its existence is what stops a later migration. An
    // empty file left here would block the legacy servers for good.
    EXPECT_FALSE(std::filesystem::exists(mcp_json_path())) << text;
  }
  // Keys the record does not know may repeat, and so may a name across records.
  EXPECT_TRUE(migrate_legacy_mcp_servers(
      R"({"mcp_servers": [{"name": "a", "command": "c", "url": 1, "url": 2}, {"name": "a",
      "command": "d"}], "mcp_servers_note": 1})"));
  EXPECT_EQ(names(load_mcp_servers_file()), (std::vector<std::string>{"a"}));
}

TEST(McpConfig, TheFileIsPrivateAndAStricterModeIsKept) {
  TempHome home;
  set_mcp_credential_store(nullptr);
  const McpServerEntry entry{.name = "gh", .command = "node"};
  ASSERT_TRUE(save_mcp_servers_file({entry}).has_value());
  // The file is readable and writable by its owner only, and the folder is closed to others too.
  EXPECT_EQ(permission_bits(mcp_json_path()), 0600u);
  EXPECT_EQ(permission_bits(mcp_json_path().parent_path()), 0700u);
  ::chmod(mcp_json_path().c_str(), 0400);
  ::chmod(mcp_json_path().parent_path().c_str(), 0755);
  // Before this save the file was made stricter and the folder looser. The save keeps the 0400 of
  // the file but brings the folder back from 0755 to 0700.
  ASSERT_TRUE(save_mcp_servers_file({entry}).has_value());
  EXPECT_EQ(permission_bits(mcp_json_path()), 0400u);
  EXPECT_EQ(permission_bits(mcp_json_path().parent_path()), 0700u);
}

TEST(McpConfig, SecretsMoveIntoTheCredentialStoreAndTheFileKeepsAReference) {
  TempHome home;
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  set_mcp_credential_store(store);
  // Two different signs mark a secret. GITHUB_TOKEN has a telling name and a plain value; UPSTREAM
  // has a plain name, but its value has the form of a token. LOG_LEVEL shows neither and stays
  // readable in the file.
  const McpServerEntry local{
      .name = "gh",
      .command = "node",
      .env = {{"GITHUB_TOKEN", "abc123"}, {"LOG_LEVEL", "debug"}, {"UPSTREAM", "ghp_0123456789"}}};
  const McpServerEntry remote{.name = "remote",
                              .command = "https://mcp.example/mcp",
                              .transport = McpTransport::Sse,
                              .bearer_token = "bearer-secret"};
  ASSERT_TRUE(save_mcp_servers_file({local, remote}).has_value());
  const std::string text = read_mcp_json();
  for (const char* secret : {"abc123", "ghp_0123456789", "bearer-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_NE(text.find("\"LOG_LEVEL\": \"debug\""), std::string::npos) << text;
  // The reference is a fixed prefix followed by the account in the store, which is made of the
  // kind, the server and the variable. The store is checked under that same account below.
  EXPECT_NE(text.find("\"GITHUB_TOKEN\": \"kelmora-credential:mcp_env:gh:GITHUB_TOKEN\""),
            std::string::npos)
      << text;
  EXPECT_EQ(store->entries["mcp_env:gh:GITHUB_TOKEN"], "abc123");
  EXPECT_EQ(store->entries["mcp_bearer:remote"], "bearer-secret");
  // Loading puts the real values back in place of the references, so callers get the entries they
  // saved and need not know where a secret is kept.
  EXPECT_EQ(load_mcp_servers_file(), (std::vector<McpServerEntry>{local, remote}));

  // Saving again keeps the references; a lost secret skips only its server.
  ASSERT_TRUE(save_mcp_servers_file(load_mcp_servers_file()).has_value());
  EXPECT_EQ(read_mcp_json(), text);
  // The file still refers to this account, so loading finds a reference without a value. The
  // server is reported and left out, not loaded without its token.
  store->entries.erase("mcp_bearer:remote");
  auto file = read_mcp_servers_file();
  EXPECT_EQ(file.entries, std::vector<McpServerEntry>{local});
  ASSERT_EQ(file.issues.size(), 1u);
  EXPECT_EQ(file.issues[0].message, "the bearer token is not in the credential store");

  // A store that refuses leaves the secret in the private file rather than losing it.
  store->refuse = true;
  const McpServerEntry fresh{.name = "new", .command = "node", .env = {{"API_KEY", "k-1"}}};
  ASSERT_TRUE(save_mcp_servers_file({fresh}).has_value());
  EXPECT_NE(read_mcp_json().find("k-1"), std::string::npos);
  set_mcp_credential_store(nullptr);
}

// A server that leaves mcp.json (by hand while the program is not running, or through a
// save) takes its stored secrets and token with it, and nothing of any other server's: not
// of one whose name it begins, nor a secret a renamed server's definition still names.
TEST(McpConfig, ARemovedServerTakesOnlyItsOwnCredentialsWithIt) {
  TempHome home;
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  set_mcp_credential_store(store);
  // "gh" is the beginning of "gh2", so a clean-up that compared account names by a loose prefix
  // would also take the secrets of "gh2".
  const McpServerEntry gh{.name = "gh", .command = "node", .env = {{"GITHUB_TOKEN", "one"}}};
  const McpServerEntry gh2{.name = "gh2", .command = "node", .env = {{"GITHUB_TOKEN", "two"}}};
  const McpServerEntry remote{.name = "remote",
                              .command = "https://mcp.example/mcp",
                              .transport = McpTransport::Sse,
                              .bearer_token = "bearer-secret"};
  ASSERT_TRUE(save_mcp_servers_file({gh, gh2, remote}).has_value());
  for (const char* server : {"gh", "gh2", "remote"}) {
    // Tokens are stored under the server's name, as "mcp_token:gh", apart from the secrets that
    // the definitions refer to.
    ASSERT_TRUE(save_mcp_token(server, nlohmann::json{{"access_token", server}}).has_value());
  }
  auto held = [&](const std::string& account) { return store->entries.contains(account); };
  // Changes the raw JSON as a user with an editor would. No save runs, so the store still holds
  // everything until forget_credentials_of_removed_servers is called.
  auto edit_servers = [&](const std::function<void(nlohmann::json&)>& change) {
    auto root = nlohmann::json::parse(read_mcp_json());
    change(root["mcpServers"]);
    write_mcp_json(root.dump(2));
  };

  // Deleted from the file by hand: gone at the next start.
  edit_servers([](nlohmann::json& servers) { servers.erase("gh"); });
  forget_credentials_of_removed_servers();
  EXPECT_FALSE(held("mcp_env:gh:GITHUB_TOKEN"));
  EXPECT_FALSE(held("mcp_token:gh"));
  EXPECT_TRUE(held("mcp_env:gh2:GITHUB_TOKEN"));
  EXPECT_TRUE(held("mcp_token:gh2"));
  EXPECT_TRUE(held("mcp_bearer:remote"));
  EXPECT_EQ(load_mcp_servers_file(), (std::vector<McpServerEntry>{gh2, remote}));

  // A missing or broken file says nothing about which servers are gone.
  const std::string kept = read_mcp_json();
  // This is a copy of the entries, so later changes to the store show up as a difference.
  const auto before = store->entries;
  // The last text would name no servers at all if its repeated key were accepted, and every
  // credential would go. It has to count as unreadable, like the others.
  for (const char* text :
       {"{not json", "[]", R"({"mcpServers": 3})", R"({"mcpServers": {}, "mcpServers": {}})"}) {
    write_mcp_json(text);
    forget_credentials_of_removed_servers();
    EXPECT_EQ(store->entries, before) << text;
  }
  std::filesystem::remove(mcp_json_path());
  forget_credentials_of_removed_servers();
  EXPECT_EQ(store->entries, before);
  // The good file comes back before the next step, which edits it again.
  write_mcp_json(kept);

  // Renamed by hand: the new name's definition still names the old secret, which stays.
  edit_servers([](nlohmann::json& servers) {
    // The copied definition holds a reference to the account of "gh2", not the secret itself. That
    // account must outlive the old name, or "gh3" would lose its variable.
    servers["gh3"] = servers["gh2"];
    servers.erase("gh2");
  });
  forget_credentials_of_removed_servers();
  EXPECT_TRUE(held("mcp_env:gh2:GITHUB_TOKEN"));
  // The token has no such reference in the file. It belongs to the server's name and goes when
  // that name does.
  EXPECT_FALSE(held("mcp_token:gh2"));
  auto renamed = gh2;
  renamed.name = "gh3";
  EXPECT_EQ(load_mcp_servers_file(), (std::vector<McpServerEntry>{renamed, remote}));

  // Left out of a save: gone with it.
  ASSERT_TRUE(save_mcp_servers_file({renamed}).has_value());
  // The save cleans up by itself, with no call to forget_credentials_of_removed_servers. The
  // secret under the old name "gh2" survives here too, because the saved entry still uses it.
  EXPECT_FALSE(held("mcp_bearer:remote"));
  EXPECT_FALSE(held("mcp_token:remote"));
  EXPECT_TRUE(held("mcp_env:gh2:GITHUB_TOKEN"));
  EXPECT_EQ(load_mcp_servers_file(), std::vector<McpServerEntry>{renamed});
  set_mcp_credential_store(nullptr);
}

TEST(McpConfig, ADeepMemberIsRefusedNotFollowed) {
  TempHome home;
  // Opens and closes 100,000 arrays inside a member the program does not use. A parser that
  // recursed into each level could run out of stack, so the depth limit must hold for unknown
  // members as well.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  write_mcp_json(R"({"mcpServers": {"a": {"command": "node", "extra": )" + deep + "}}}");
  auto file = read_mcp_servers_file();
  EXPECT_TRUE(file.entries.empty());
  ASSERT_EQ(file.issues.size(), 1u);
  EXPECT_EQ(file.issues[0].message,
            "mcp.json is not valid JSON: parse JSON: nested deeper than 256 levels");
  // The file counts as unreadable, so a save refuses to replace it and the deep member is still
  // there afterwards.
  auto saved = save_mcp_servers_file({McpServerEntry{.name = "b", .command = "node"}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(read_mcp_json().find("extra"), std::string::npos);
}

TEST(McpLaunch, EntriesBecomeLaunchConfigsForEnabledServersInOrder) {
  McpServerEntry a{.name = "a",
                   .command = "https://a/mcp",
                   .transport = McpTransport::Sse,
                   .args = {"x"},
                   .bearer_token = "t",
                   .oauth_scope = "s"};
  // This one is switched off and gets no config, so "c", the third entry, ends up at position 1 of
  // the result.
  McpServerEntry b{.name = "b", .command = "node", .enabled = false};
  McpServerEntry c{.name = "c",
                   .command = "node",
                   .args = {"c.js"},
                   .env = {{"K", "v"}},
                   .bearer_token = "dropped"};
  auto configs = collect_launch_configs({a, b, c});
  ASSERT_EQ(configs.size(), 2u);
  // std::get throws if the variant holds the other kind, so this line also checks that a remote
  // entry became an HTTP launch. The stdio check below works the same way.
  const auto& http = std::get<HttpLaunch>(configs[0].transport);
  EXPECT_EQ(http.url, "https://a/mcp");
  EXPECT_EQ(http.bearer_token, "t");
  EXPECT_EQ(http.oauth_scope, "s");
  const auto& stdio = std::get<StdioLaunch>(configs[1].transport);
  EXPECT_EQ(configs[1].name, "c");
  EXPECT_EQ(stdio.args, (std::vector<std::string>{"c.js"}));
  // The environment changes from a map into a list of pairs.
  EXPECT_EQ(stdio.env, (std::vector<std::pair<std::string, std::string>>{{"K", "v"}}));
  EXPECT_FALSE(stdio.working_dir.has_value());
}

}  // namespace
}  // namespace kelmora::agent::mcp
