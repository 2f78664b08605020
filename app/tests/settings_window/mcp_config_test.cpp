// The MCP server form's rules: the texts a server becomes, which servers connect, what the
// notices say, the Claude Desktop import and the search filter.

#include <gtest/gtest.h>

#include "settings_window/mcp_config.hpp"

namespace kelmora::settings_window {
namespace {

using Kind = McpSaveOutcome::Kind;

// Gives each server the command "node" whatever its transport and leaves the fields not set here
// at their defaults, so a test states only what it is about.
McpServerEntry entry(std::string name, McpTransport transport = McpTransport::Stdio) {
  McpServerEntry e;
  e.name = std::move(name);
  e.command = "node";
  e.transport = transport;
  return e;
}

// One press of Save: the form's texts, the server being edited and the outcome expected. `args`
// and `command` are compared for Added rows only, so the other rows leave them at their defaults.
struct SaveCase {
  std::string name;
  McpDraftTexts texts;
  // Position in the server list of the one being edited. Without a value the draft is added, and
  // so is one whose position lies past the end, as with 9 in a list of two.
  std::optional<std::size_t> editing;
  Kind kind;
  std::string notice;
  // Whether a server name is handed back to connect. It is checked apart from the notice, because
  // the notice's wording does not settle it.
  bool connects;
  std::vector<std::string> args = {};
  std::string command = "";
};

class McpSaveTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(McpSaveTest, TextsBecomeAServer) {
  const auto& c = GetParam();
  // Rows refer to this list by position and by name: 0 is "docs", 1 is "remote". An added server
  // therefore makes three.
  const std::vector<McpServerEntry> servers = {entry("docs"), entry("remote", McpTransport::Sse)};
  const auto out = save_mcp_draft(c.texts, c.editing, servers);
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.notice, c.notice);
  EXPECT_EQ(out.connect.has_value(), c.connects);
  // A new server goes to the end of the list, so `back()` is the one the row describes.
  if (c.kind == Kind::Added) {
    ASSERT_EQ(out.servers.size(), 3u);
    EXPECT_EQ(out.servers.back().command, c.command);
    EXPECT_EQ(out.servers.back().args, c.args);
  }
  // A refused draft may come back with an empty list or with the old one, and both pass. A caller
  // must therefore look at `kind` before it stores `servers`.
  if (c.kind == Kind::Invalid || c.kind == Kind::Duplicate) {
    EXPECT_TRUE(out.servers.empty() || out.servers == servers);
  }
}

// Texts stand in the order name, command, arguments, environment, token, transport. In the first
// row "node server.js --stdio" splits into the command "node" and two arguments; the argument
// lines are then trimmed, the blank one is dropped, and "--port" and "8080" follow, four arguments
// in all. For an Sse server the command text is the URL and is kept whole. An environment line
// with an empty value, such as "TOKEN=", makes an added server wait for Connect.
const SaveCase kSaveCases[] = {
    {"SplitsCommandAndArgumentLines",
     {"srv", "node server.js --stdio", "--port\n\n  8080  ", "", "", McpTransport::Stdio},
     std::nullopt, Kind::Added, "Added \"srv\". Connecting…", true,
     {"server.js", "--stdio", "--port", "8080"}, "node"},
    {"QuotesKeepAPathWithBlanksOneWord",
     {"srv", "\"/opt/my tools/node\" 'a b' c\\ d", "", "", "", McpTransport::Stdio}, std::nullopt,
     Kind::Added, "Added \"srv\". Connecting…", true, {"a b", "c d"}, "/opt/my tools/node"},
    {"ATabAloneKeepsTheCommandWhole", {"srv", "my\tcmd", "", "", "", McpTransport::Stdio},
     std::nullopt, Kind::Added, "Added \"srv\". Connecting…", true, {}, "my\tcmd"},
    {"UnclosedQuoteIsRefused", {"srv", "node 'server.js", "", "", "", McpTransport::Stdio},
     std::nullopt, Kind::Invalid, "The command has an unclosed quote.", false},
    {"NameRequired", {"  ", "node", "", "", "", McpTransport::Stdio}, std::nullopt, Kind::Invalid,
     "Name and command are required.", false},
    {"EmptyValueNeedsSetup", {"srv", "node", "", "TOKEN=", "", McpTransport::Stdio}, std::nullopt,
     Kind::Added, "Added \"srv\". Click Connect to authenticate.", false, {}, "node"},
    {"SseWithoutTokenWaits", {"srv", "https://x/sse", "", "", "", McpTransport::Sse}, std::nullopt,
     Kind::Added, "Added \"srv\". Click Connect to authenticate.", false, {}, "https://x/sse"},
    {"SseWithTokenConnects", {"srv", "https://x/sse", "", "", " tok ", McpTransport::Sse},
     std::nullopt, Kind::Added, "Added \"srv\". Connecting…", true, {}, "https://x/sse"},
    {"TokenWithALineBreakIsRefused", {"srv", "https://x/sse", "", "", "a\r\nX-Evil: 1", McpTransport::Sse},
     std::nullopt, Kind::Invalid, "The bearer token must be one line.", false},
    {"DuplicateNameOnAdd", {"docs", "node", "", "", "", McpTransport::Stdio}, std::nullopt,
     Kind::Duplicate, "\"docs\" already exists.", false},
    {"NamesCompareWithCase", {"Docs", "node", "", "", "", McpTransport::Stdio}, std::nullopt,
     Kind::Added, "Added \"Docs\". Connecting…", true, {}, "node"},
    {"RenameOntoAnotherServerIsRefused", {"remote", "node", "", "", "", McpTransport::Stdio},
     std::size_t{0}, Kind::Invalid, "\"remote\" already exists.", false},
    {"EditReconnects", {"docs", "node", "", "", "", McpTransport::Stdio}, std::size_t{0},
     Kind::Updated, "Updated \"docs\". Reconnecting…", true},
    {"EditNeedingSetupDoesNotReconnect", {"docs", "node", "", "K=", "", McpTransport::Stdio},
     std::size_t{0}, Kind::Updated, "Updated \"docs\". Reconnecting…", false},
    {"IndexPastTheEndAdds", {"new", "https://x/sse", "", "", "", McpTransport::Sse}, std::size_t{9},
     Kind::Added, "Added \"new\". Connecting…", true, {}, "https://x/sse"},
};
// Row names become part of the test names, so they must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Saves, McpSaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return info.param.name; });

TEST(McpConfigTest, AnEditKeepsWhatTheFormDoesNotShow) {
  auto old = entry("docs");
  old.enabled = false;
  old.auth_url = "https://auth.example/authorize";
  old.token_url = "https://auth.example/token";
  old.oauth_scope = "read";
  // The form has no text for the OAuth addresses and scope, so they can only come from the old
  // entry. The draft also carries a new name, which shows that the entry is found by its position
  // 0 and not by name.
  const auto out = save_mcp_draft({"docs-2", "node", "", "", "", McpTransport::Stdio}, 0, {old});
  ASSERT_EQ(out.kind, Kind::Updated);
  const auto& saved = out.servers.at(0);
  EXPECT_EQ(saved.auth_url, old.auth_url);
  EXPECT_EQ(saved.token_url, old.token_url);
  EXPECT_EQ(saved.oauth_scope, old.oauth_scope);
  // Saving switches a disabled server on and connects it under its new name; its former
  // name's connection ends.
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(out.connect, "docs-2");
  EXPECT_EQ(out.disconnect, "docs");
}

// No-break, em and ideographic spaces are white space at the ends of every text too.
TEST(McpConfigTest, TheFormsTextsLoseUnicodeWhiteSpaceAtTheirEnds) {
  // The second argument line holds nothing but an ideographic space, so it counts as blank and
  // leaves "--port" as the only argument. These spaces take several bytes each in UTF-8, so a trim
  // that tests single bytes for ASCII blanks would miss them.
  const auto out =
      save_mcp_draft({"\u00A0srv\u3000", "\u2003https://x/sse\u00A0", "\u00A0--port\u2003\n\u3000",
                      "", "\u00A0tok\u2003", McpTransport::Sse},
                     std::nullopt, {});
  ASSERT_EQ(out.kind, Kind::Added) << out.notice;
  EXPECT_EQ(out.notice, "Added \"srv\". Connecting…");
  const auto& saved = out.servers.at(0);
  EXPECT_EQ(saved.command, "https://x/sse");
  EXPECT_EQ(saved.args, std::vector<std::string>{"--port"});
  EXPECT_EQ(saved.bearer_token, "tok");
}

TEST(McpConfigTest, EnvironmentLinesTrimAndTheLaterNameWins) {
  // Each line splits at its first "=", and both sides are trimmed: "  B = two = 2 " gives the name
  // "B" and the value "two = 2". A line without "=" is dropped, "=x" keeps its empty name, and
  // "A=3" loses its carriage return before it replaces "A=1".
  const auto env = parse_environment_text(
      "A=1\n  B = two = 2 \n\nno equals\nA=3\r\n=x\n\u00A0C\u2003=\u3000three\u00A0");
  const std::map<std::string, std::string> expected{
      {"A", "3"}, {"B", "two = 2"}, {"", "x"}, {"C", "three"}};
  EXPECT_EQ(env, expected);
}

// Opening a server in the form and saving it untouched must change nothing. Arguments and
// variables become one line each, without a final line break, and the last check compares the
// whole entry, so a field lost on the way shows up.
TEST(McpConfigTest, AServerRoundTripsThroughTheFormTexts) {
  auto e = entry("gh");
  e.args = {"-y", "pkg"};
  e.env = {{"A", "1"}, {"B", "2"}};
  e.bearer_token = "tok";
  const auto texts = draft_texts_of(e);
  EXPECT_EQ(texts.args, "-y\npkg");
  EXPECT_EQ(texts.env, "A=1\nB=2");
  const auto out = save_mcp_draft(texts, 0, {e});
  ASSERT_EQ(out.kind, Kind::Updated);
  EXPECT_EQ(out.servers[0], e);
}

// An open quote or a backslash with nothing after it yields no value at all, not the words read so
// far.
TEST(McpConfigTest, SplitCommandLineRefusesAnUnfinishedWord) {
  EXPECT_FALSE(split_command_line("a \"b"));
  EXPECT_FALSE(split_command_line("a\\"));
  // Inside double quotes a backslash escapes the quote, giving x"y. Inside single quotes it is an
  // ordinary character, so '\n' stays a backslash and an "n", not a line break.
  EXPECT_EQ(*split_command_line(R"(a "x\"y" '\n')"), (std::vector<std::string>{"a", "x\"y", "\\n"}));
}

struct ImportCase {
  std::string name;
  // The config file's text, or no value when there is no file. Text that is not UTF-8 gets the
  // same notice as a missing file, while malformed JSON gets one of its own.
  std::optional<std::string> config;
  std::string notice;
  std::vector<std::string> names;  // after the import
};
class McpImportTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(McpImportTest, ImportsClaudeDesktopServers) {
  const auto& c = GetParam();
  // The import starts from a list that already holds "docs", so a refused config must still leave
  // that one server in place.
  const auto out = import_claude_desktop_servers(
      c.config ? std::optional<std::string_view>(*c.config) : std::nullopt, {entry("docs")});
  EXPECT_EQ(out.notice, c.notice);
  // Names are compared in order: existing servers keep their place at the front and the imported
  // ones follow sorted by name, so "zeta" before "alpha" in the file ends as docs, alpha, zeta.
  std::vector<std::string> names;
  for (const auto& s : out.servers) names.push_back(s.name);
  EXPECT_EQ(names, c.names);
}

const ImportCase kImportCases[] = {
    {"Missing", std::nullopt, "No Claude Desktop config found. Install Claude Desktop first.", {"docs"}},
    {"NotUtf8", std::string("{\"mcpServers\":{\"\xff\":{}}}"),
     "No Claude Desktop config found. Install Claude Desktop first.", {"docs"}},
    {"NotJson", "{mcpServers", "Failed to parse Claude Desktop config.", {"docs"}},
    // Nested far past any real file: refused, never walked as deep as it goes.
    {"NestedTooDeep",
     R"({"mcpServers":{"deep":{"command":"x","args":)" + std::string(100000, '[') +
         std::string(100000, ']') + "}}}",
     "Failed to parse Claude Desktop config.", {"docs"}},
    {"NoServers", R"({"other":1})", "No MCP servers found in Claude Desktop config.", {"docs"}},
    {"EmptyServers", R"({"mcpServers":{}})", "No MCP servers found in Claude Desktop config.", {"docs"}},
    {"AllPresent", R"({"mcpServers":{"docs":{"command":"x"}}})",
     "All 1 Claude Desktop server(s) already configured.", {"docs"}},
    {"SortedAfterTheExisting",
     R"({"mcpServers":{"zeta":{"command":"z"},"alpha":{"command":"a","args":["1",2],"env":{"K":"v","N":3}}}})",
     "Imported 2 server(s) from Claude Desktop.", {"docs", "alpha", "zeta"}},
    // Only names already configured count as skipped; an entry without a command comes in.
    {"UrlOnlyComesInWithoutACommand",
     R"({"mcpServers":{"web":{"url":"https://x"},"tool":{"command":"t"},"docs":{"command":"d"}}})",
     "Imported 2 server(s); skipped 1 already present.", {"docs", "tool", "web"}},
};
INSTANTIATE_TEST_SUITE_P(Imports, McpImportTest, ::testing::ValuesIn(kImportCases),
                         [](const auto& info) { return info.param.name; });

TEST(McpConfigTest, ImportedServersDropValuesThatAreNotText) {
  // A value of the wrong type is dropped alone: the number 2 leaves "1" and "3" in their order,
  // and "N" goes while "K" stays. The server itself still comes in.
  const auto out = import_claude_desktop_servers(
      R"({"mcpServers":{"a":{"command":"c","args":["1",2,"3"],"env":{"K":"v","N":3}}}})", {});
  ASSERT_EQ(out.servers.size(), 1u);
  EXPECT_EQ(out.servers[0].args, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(out.servers[0].env, (std::map<std::string, std::string>{{"K", "v"}}));
  EXPECT_TRUE(out.servers[0].enabled);
}

TEST(McpConfigTest, AnImportedEntryWithoutATextCommandIsAStdioServerWithAnEmptyOne) {
  // Three ways to lack a text command: a number, only a URL, and a value that is not an object. A
  // URL does not turn the entry into an Sse server.
  const auto out = import_claude_desktop_servers(
      R"({"mcpServers":{"n":{"command":7,"args":["a"]},"u":{"url":"https://x"},"v":[1]}})", {});
  ASSERT_EQ(out.servers.size(), 3u);
  for (const auto& server : out.servers) {
    EXPECT_EQ(server.command, "") << server.name;
    EXPECT_EQ(server.transport, McpTransport::Stdio) << server.name;
    EXPECT_TRUE(server.enabled) << server.name;
  }
  // Imported names are sorted, so position 0 is "n". Its arguments survive although its command
  // was not usable.
  EXPECT_EQ(out.servers[0].args, (std::vector<std::string>{"a"}));
  EXPECT_EQ(out.notice, "Imported 3 server(s) from Claude Desktop.");
}

// The query is lowered before the call, and "git" still finds "GitHub", so case does not matter in
// the names. The first of each pair is the position in the full list, 1 and 2 here, not 0 and 1
// among the matches; a position among the matches would point an edit at the wrong server.
TEST(McpConfigTest, FilterKeepsPositionsInTheWholeList) {
  const std::vector<McpServerEntry> servers = {entry("docs"), entry("GitHub"), entry("gitea")};
  const auto kept = filter_mcp_servers(servers, unicode_lower("GIT"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, 1u);
  EXPECT_EQ(kept[1].first, 2u);
  EXPECT_EQ(filter_mcp_servers(servers, "").size(), 3u);
}

// Upper case can be longer than its source: the six letters of "straße" become seven, so the text
// cannot be mapped one letter to one letter.
TEST(McpConfigTest, UpperCaseIsUnicodeAware) {
  EXPECT_EQ(unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(unicode_upper("Tabs & windows"), "TABS & WINDOWS");
  // Letters whose upper case is several: a ligature, a letter with an apostrophe, Greek
  // with its iota subscript, the last of the table; next to them an ordinary letter.
  EXPECT_EQ(unicode_upper("ﬁle"), "FILE");
  EXPECT_EQ(unicode_upper("ŉ"), "ʼN");
  EXPECT_EQ(unicode_upper("ᾳ"), "ΑΙ");
  // The "x" after the ligature checks that reading goes on at the right place once one letter has
  // become two.
  EXPECT_EQ(unicode_upper("ﬗx"), "ՄԽX");
  EXPECT_EQ(unicode_upper("é"), "É");
  EXPECT_EQ(unicode_lower("ÄRGER"), "ärger");
}

}  // namespace
}  // namespace kelmora::settings_window
