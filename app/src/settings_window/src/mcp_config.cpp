/*
 * Turns MCP server entries into the texts of an edit form and back, and imports servers from
 * another desktop program's config. Saving and importing work on a copy of the server list and
 * hand back an outcome holding that copy, a notice for the user and, for a save, the names to
 * connect or disconnect; applying it is left to the caller. The disk is touched just by
 * carry_mcp_server_over, which takes a stored token and definition along to a server's new name.
 * The case mapping at the end walks UTF-8 one code point at a time and serves the name filter as
 * well.
 */
#include "settings_window/mcp_config.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <utf8proc.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::settings_window {
namespace {

// The form's texts lose white space at their ends, no-break and ideographic spaces
// included, as the settings searches do.
std::string_view form_trim(std::string_view text) {
  return kelmora_common::trim_unicode_white_space(text);
}

std::string mcp_quoted_name(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// Returns views into `text`, so the text must outlive them. There is always at least one line: ""
// gives one empty line, and "a\n" gives "a" and an empty one, because `start` may equal the size
// and still be looked at. A carriage return stays on its line; the callers trim it off.
std::vector<std::string_view> mcp_split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool mcp_is_blank(char c) {
  return kelmora_common::kAsciiSpace.find(c) != std::string_view::npos;
}

// Each code point of `text` through `map`; a code point that is not valid UTF-8 passes
// as it is.
template <typename Map>
std::string mcp_map_code_points(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (at < size) {
    utf8proc_int32_t cp = 0;
    // The result is the number of bytes read, or negative for a malformed sequence. In that case
    // one byte is copied and skipped, so the loop always moves on and picks up again at the next
    // byte.
    const auto n = utf8proc_iterate(bytes + at, size - at, &cp);
    if (n <= 0) {
      out.push_back(text[static_cast<std::size_t>(at)]);
      ++at;
      continue;
    }
    // The map appends to `out` itself instead of returning a code point, which lets one letter
    // become several. The reserve above is thus a starting guess and not a limit: U+0390 takes two
    // bytes and its upper case six.
    map(out, static_cast<char32_t>(cp));
    at += n;
  }
  return out;
}

// The letters whose upper case is more than one letter (the unconditional multi-letter
// mappings of Unicode's special casing), by code point. Every other letter maps to one.
struct MultiLetterUpper {
  // The search key of unicode_upper's binary search. New entries must go in ascending order, which
  // the static_assert after the table checks at compile time.
  char32_t code_point;
  std::string_view upper;
};
// clang-format off
constexpr MultiLetterUpper kMultiLetterUpper[] = {
    {0x00DF, "SS"}, {0x0149, "\u02BCN"}, {0x01F0, "J\u030C"}, {0x0390, "\u0399\u0308\u0301"},
    {0x03B0, "\u03A5\u0308\u0301"}, {0x0587, "\u0535\u0552"}, {0x1E96, "H\u0331"},
    {0x1E97, "T\u0308"}, {0x1E98, "W\u030A"}, {0x1E99, "Y\u030A"}, {0x1E9A, "A\u02BE"},
    {0x1F50, "\u03A5\u0313"}, {0x1F52, "\u03A5\u0313\u0300"}, {0x1F54, "\u03A5\u0313\u0301"},
    {0x1F56, "\u03A5\u0313\u0342"}, {0x1F80, "\u1F08\u0399"}, {0x1F81, "\u1F09\u0399"},
    {0x1F82, "\u1F0A\u0399"}, {0x1F83, "\u1F0B\u0399"}, {0x1F84, "\u1F0C\u0399"},
    {0x1F85, "\u1F0D\u0399"}, {0x1F86, "\u1F0E\u0399"}, {0x1F87, "\u1F0F\u0399"},
    {0x1F88, "\u1F08\u0399"}, {0x1F89, "\u1F09\u0399"}, {0x1F8A, "\u1F0A\u0399"},
    {0x1F8B, "\u1F0B\u0399"}, {0x1F8C, "\u1F0C\u0399"}, {0x1F8D, "\u1F0D\u0399"},
    {0x1F8E, "\u1F0E\u0399"}, {0x1F8F, "\u1F0F\u0399"}, {0x1F90, "\u1F28\u0399"},
    {0x1F91, "\u1F29\u0399"}, {0x1F92, "\u1F2A\u0399"}, {0x1F93, "\u1F2B\u0399"},
    {0x1F94, "\u1F2C\u0399"}, {0x1F95, "\u1F2D\u0399"}, {0x1F96, "\u1F2E\u0399"},
    {0x1F97, "\u1F2F\u0399"}, {0x1F98, "\u1F28\u0399"}, {0x1F99, "\u1F29\u0399"},
    {0x1F9A, "\u1F2A\u0399"}, {0x1F9B, "\u1F2B\u0399"}, {0x1F9C, "\u1F2C\u0399"},
    {0x1F9D, "\u1F2D\u0399"}, {0x1F9E, "\u1F2E\u0399"}, {0x1F9F, "\u1F2F\u0399"},
    {0x1FA0, "\u1F68\u0399"}, {0x1FA1, "\u1F69\u0399"}, {0x1FA2, "\u1F6A\u0399"},
    {0x1FA3, "\u1F6B\u0399"}, {0x1FA4, "\u1F6C\u0399"}, {0x1FA5, "\u1F6D\u0399"},
    {0x1FA6, "\u1F6E\u0399"}, {0x1FA7, "\u1F6F\u0399"}, {0x1FA8, "\u1F68\u0399"},
    {0x1FA9, "\u1F69\u0399"}, {0x1FAA, "\u1F6A\u0399"}, {0x1FAB, "\u1F6B\u0399"},
    {0x1FAC, "\u1F6C\u0399"}, {0x1FAD, "\u1F6D\u0399"}, {0x1FAE, "\u1F6E\u0399"},
    {0x1FAF, "\u1F6F\u0399"}, {0x1FB2, "\u1FBA\u0399"}, {0x1FB3, "\u0391\u0399"},
    {0x1FB4, "\u0386\u0399"}, {0x1FB6, "\u0391\u0342"}, {0x1FB7, "\u0391\u0342\u0399"},
    {0x1FBC, "\u0391\u0399"}, {0x1FC2, "\u1FCA\u0399"}, {0x1FC3, "\u0397\u0399"},
    {0x1FC4, "\u0389\u0399"}, {0x1FC6, "\u0397\u0342"}, {0x1FC7, "\u0397\u0342\u0399"},
    {0x1FCC, "\u0397\u0399"}, {0x1FD2, "\u0399\u0308\u0300"}, {0x1FD3, "\u0399\u0308\u0301"},
    {0x1FD6, "\u0399\u0342"}, {0x1FD7, "\u0399\u0308\u0342"}, {0x1FE2, "\u03A5\u0308\u0300"},
    {0x1FE3, "\u03A5\u0308\u0301"}, {0x1FE4, "\u03A1\u0313"}, {0x1FE6, "\u03A5\u0342"},
    {0x1FE7, "\u03A5\u0308\u0342"}, {0x1FF2, "\u1FFA\u0399"}, {0x1FF3, "\u03A9\u0399"},
    {0x1FF4, "\u038F\u0399"}, {0x1FF6, "\u03A9\u0342"}, {0x1FF7, "\u03A9\u0342\u0399"},
    {0x1FFC, "\u03A9\u0399"}, {0xFB00, "FF"}, {0xFB01, "FI"}, {0xFB02, "FL"}, {0xFB03, "FFI"},
    {0xFB04, "FFL"}, {0xFB05, "ST"}, {0xFB06, "ST"}, {0xFB13, "\u0544\u0546"},
    {0xFB14, "\u0544\u0535"}, {0xFB15, "\u0544\u053B"}, {0xFB16, "\u054E\u0546"},
    {0xFB17, "\u0544\u053D"}};
// clang-format on
static_assert(std::ranges::is_sorted(kMultiLetterUpper, {}, &MultiLetterUpper::code_point));

}  // namespace

// Writes one NAME=value line per variable. The map is ordered, so the lines come out sorted by
// name, whatever order they were typed in.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& env) {
  std::vector<std::string> lines;
  lines.reserve(env.size());
  for (const auto& [name, value] : env) lines.push_back(name + "=" + value);
  return lines;
}

// Fills the form from a stored entry: one argument and one variable per line, with newlines
// between lines and none after the last. A missing bearer token becomes an empty text, which
// save_mcp_draft reads back as no token. The OAuth fields have no text here, so saving has to take
// them from the old entry.
McpDraftTexts draft_texts_of(const McpServerEntry& entry) {
  McpDraftTexts texts;
  texts.name = entry.name;
  texts.command = entry.command;
  for (std::size_t i = 0; i < entry.args.size(); ++i) {
    if (i > 0) texts.args += '\n';
    texts.args += entry.args[i];
  }
  const auto lines = environment_lines(entry.env);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) texts.env += '\n';
    texts.env += lines[i];
  }
  texts.bearer_token = entry.bearer_token.value_or("");
  texts.transport = entry.transport;
  return texts;
}

std::map<std::string, std::string> parse_environment_text(std::string_view text) {
  std::map<std::string, std::string> env;
  for (auto line : mcp_split_lines(text)) {
    line = form_trim(line);
    // Splits at the first equals sign, so "OPTS=a=b" gives the name OPTS and the value "a=b".
    // Lines without one are dropped without a notice.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // A name given twice keeps its last value. "KEY=" is stored with an empty value, and
    // mcp_server_needs_setup takes just that as a variable still to be filled in.
    env[std::string(form_trim(line.substr(0, eq)))] = std::string(form_trim(line.substr(eq + 1)));
  }
  return env;
}

// Splits much as a POSIX shell does, but with quotes and backslashes alone: variables, globs and
// operators stay plain text. Pieces that touch form one word, so a"b c"d gives the single word ab
// cd. Empty or blank text is no error and gives an empty list, which the caller has to check for.
kelmora_common::Result<std::vector<std::string>> split_command_line(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from `word` being empty so that a pair of quotes with nothing between them still
  // counts as an argument.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (mcp_is_blank(c)) {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      // Outside quotes a backslash takes the next character as it is, a blank or a quote included.
      // With no character left there is nothing to take, and the split fails.
      if (++i == text.size()) {
        return kelmora_common::fail("split the command", "it ends in a backslash");
      }
      word.push_back(text[i]);
    } else if (c == '\'') {
      // Nothing is special between single quotes, not even a backslash, so the next single quote
      // ends the run.
      const auto end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        return kelmora_common::fail("split the command", "a single quote is not closed");
      }
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // Between double quotes a backslash escapes just a double quote, a backslash, a dollar
        // sign or a backtick. Before anything else it stays in the word, so "C:\dir" keeps its
        // backslash.
        if (text[j] == '\\' && j + 1 < text.size() &&
            std::string_view("\"\\$`").find(text[j + 1]) != std::string_view::npos) {
          ++j;
        }
        word.push_back(text[j]);
      }
      if (j == text.size()) {
        return kelmora_common::fail("split the command", "a double quote is not closed");
      }
      // Leaves `i` on the closing quote, and the loop's own increment steps past it. The
      // single-quote branch does the same.
      i = j;
    } else {
      word.push_back(c);
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// A stdio server with an empty environment value is held to be unfinished, and save_mcp_draft then
// doesn't ask for a connection. The environment of other transports is not looked at.
bool mcp_server_needs_setup(const McpServerEntry& entry) {
  return entry.transport == McpTransport::Stdio &&
         std::ranges::any_of(entry.env, [](const auto& kv) { return kv.second.empty(); });
}

// Checks the draft, builds an entry from it, and then replaces the server at `editing` or appends
// a new one. The given list is not changed. The checks that come before the list is copied return
// with `servers` unfilled and `kind` untouched, so a caller must look at `kind` before it takes
// over the list.
McpSaveOutcome save_mcp_draft(const McpDraftTexts& texts, std::optional<std::size_t> editing,
                              const std::vector<McpServerEntry>& servers) {
  McpSaveOutcome out;
  const std::string name(form_trim(texts.name));
  const std::string_view command = form_trim(texts.command);
  if (name.empty() || command.empty()) {
    out.notice = "Name and command are required.";
    return out;
  }
  McpServerEntry entry;
  entry.name = name;
  entry.transport = texts.transport;
  // Words are split only when the command has blanks or quotes, so a path with a tab and
  // nothing else is kept whole; quoting keeps a path with blanks one word.
  if (command.find_first_of(" '\"") != std::string_view::npos) {
    // The test for an empty list protects the access to the first word below.
    auto words = split_command_line(command);
    if (!words || words->empty()) {
      out.notice = "The command has an unclosed quote.";
      return out;
    }
    entry.command = (*words)[0];
    entry.args.assign(words->begin() + 1, words->end());
  } else {
    entry.command = std::string(command);
  }
  // These lines follow the arguments already split off the command: "npx -y" with the line "pkg"
  // gives -y and then pkg. Each line is one argument, blanks inside it included, and is not split
  // or unquoted. Empty lines are left out.
  for (auto line : mcp_split_lines(texts.args)) {
    line = form_trim(line);
    if (!line.empty()) entry.args.emplace_back(line);
  }
  entry.env = parse_environment_text(texts.env);
  const std::string_view bearer = form_trim(texts.bearer_token);
  // Line breaks at either end are already trimmed away, so this refuses just a break in the middle
  // of the token.
  if (bearer.find_first_of("\r\n") != std::string_view::npos) {
    out.notice = "The bearer token must be one line.";
    return out;
  }
  if (!bearer.empty()) entry.bearer_token = std::string(bearer);
  // Worked out here because both paths below need the answer, and both move `entry` into the list.
  const bool needs_setup = mcp_server_needs_setup(entry);

  out.servers = servers;
  // Names are compared byte for byte, so "Git" and "git" are two servers. An edit leaves out its
  // own position; otherwise saving without a new name would clash with itself.
  const auto taken = [&](std::optional<std::size_t> except) {
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (servers[i].name == name && (!except || *except != i)) return true;
    }
    return false;
  };
  // An index past the end of the list is not an error: the code goes on below and adds the draft
  // as a new server.
  if (editing && *editing < servers.size()) {
    const McpServerEntry& old = servers[*editing];
    if (taken(*editing)) {
      out.notice = mcp_quoted_name(name) + " already exists.";
      return out;
    }
    // The form shows none of these; an edit must not lose them. A saved server is
    // switched on, whatever it was before.
    entry.auth_url = old.auth_url;
    entry.token_url = old.token_url;
    entry.oauth_scope = old.oauth_scope;
    // A connection goes by its server's name, so after a rename the old name is handed back to be
    // disconnected. When the name stays the same, `disconnect` remains unset.
    if (old.name != name) out.disconnect = old.name;
    out.kind = McpSaveOutcome::Kind::Updated;
    out.notice = "Updated " + mcp_quoted_name(name) + ". Reconnecting…";
    if (!needs_setup) out.connect = name;
    out.servers[*editing] = std::move(entry);
    return out;
  }
  if (taken(std::nullopt)) {
    out.kind = McpSaveOutcome::Kind::Duplicate;
    out.notice = mcp_quoted_name(name) + " already exists.";
    out.servers = servers;
    return out;
  }
  bool connect = !needs_setup;
  // A new Sse server without a bearer token still has to be authenticated, so it is added without
  // a connection request and the notice points to Connect. With a token it connects at once,
  // unless setup is still needed.
  if (!editing && entry.transport == McpTransport::Sse && !entry.bearer_token) connect = false;
  out.kind = McpSaveOutcome::Kind::Added;
  out.notice = "Added " + mcp_quoted_name(name) +
               (connect ? ". Connecting…" : ". Click Connect to authenticate.");
  if (connect) out.connect = name;
  out.servers.push_back(std::move(entry));
  return out;
}

namespace {

constexpr std::string_view kMcpConfigLog = "kelmora::settings_window::mcp_config";

// Files the definition of `from` under `to` in mcp.json, as it stands: unknown keys and
// all. Nothing when the file is missing, is not a JSON object, lacks `from` or has `to`.
kelmora_common::Result<void> rename_mcp_definition(const std::string& from, const std::string& to) {
  const auto path = agent::mcp::mcp_json_path();
  std::error_code ec;
  // The overload taking an error code does not throw; a path that can't be examined counts as
  // missing. Like the other cases with nothing to rename, that is reported as success.
  if (!std::filesystem::exists(path, ec)) return {};
  auto text = kelmora_common::read_file(path);
  if (!text) return std::unexpected(text.error());
  // The ordered parser keeps keys in file order, so the user's other entries stay where they were
  // when the file is written back. The renamed definition goes to the end of the servers.
  auto root = kelmora_common::parse_ordered_json_limited(*text);
  if (!root || !root->is_object()) return {};
  const auto servers = root->find("mcpServers");
  if (servers == root->end() || !servers->is_object()) return {};
  const auto old = servers->find(from);
  if (old == servers->end() || servers->contains(to)) return {};
  // Copied out before the erase, which invalidates `old`.
  nlohmann::ordered_json definition = *old;
  servers->erase(from);
  (*servers)[to] = std::move(definition);
  // The file may hold secrets: private to the user, a stricter mode the user chose kept.
  mode_t mode = 0600;
  // The mask keeps the owner's read and write bits alone: a file at 0644 is written back as 0600,
  // one at 0400 stays 0400. If stat fails, 0600 stands.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0600;
  // With the replace handler, a string holding invalid UTF-8 is written with replacement
  // characters; nlohmann's default handler would throw here.
  return kelmora_common::write_file_atomically(
      path, root->dump(2, ' ', false, nlohmann::json::error_handler_t::replace), mode);
}

}  // namespace

// Copies the token to the new name and then renames the definition in mcp.json. The two steps are
// independent: when one fails, a warning is logged and the other still runs or has already run.
// The caller gets no result, so a failure shows in the log alone.
void carry_mcp_server_over(const std::string& from, const std::string& to) {
  if (from == to) return;
  if (auto token = agent::mcp::load_mcp_token(from)) {
    if (auto saved = agent::mcp::save_mcp_token(to, *token); !saved) {
      kelmora_common::log_warn(kMcpConfigLog, "[mcp] the renamed server's token was not kept: {}",
                               saved.error().message());
    }
  }
  if (auto renamed = rename_mcp_definition(from, to); !renamed) {
    kelmora_common::log_warn(kMcpConfigLog,
                             "[mcp] the renamed server's definition was not kept: {}",
                             renamed.error().message());
  }
}

// Builds the path without looking whether the file is there. It is empty when no config folder is
// known.
std::optional<std::filesystem::path> claude_desktop_config_path() {
  const auto folder = kelmora_common::paths::config_home();
  if (folder.empty()) return std::nullopt;
  return folder / "Claude" / "claude_desktop_config.json";
}

// Takes the config's text, not its path, so reading the file is the caller's part; an empty
// optional stands for a file that could not be had. Servers already in the list are never changed,
// and each failure returns the list as it was given.
McpImportOutcome import_claude_desktop_servers(std::optional<std::string_view> config,
                                               const std::vector<McpServerEntry>& servers) {
  McpImportOutcome out;
  out.servers = servers;
  if (!config || !kelmora_common::is_valid_utf8(*config)) {
    out.notice = "No Claude Desktop config found. Install Claude Desktop first.";
    return out;
  }
  // Another program's file: nested past the limit it is refused like any broken one, so
  // the reader never recurses as deep as the file goes.
  const auto parsed = kelmora_common::parse_json_limited(*config);
  if (!parsed) {
    out.notice = "Failed to parse Claude Desktop config.";
    return out;
  }
  const nlohmann::json& json = *parsed;
  const auto found = json.is_object() ? json.find("mcpServers") : json.end();
  // The object test comes first because `found` is just the end iterator for any other kind of
  // JSON, and the last test reads through it.
  if (!json.is_object() || found == json.end() || !found->is_object()) {
    out.notice = "No MCP servers found in Claude Desktop config.";
    return out;
  }
  // nlohmann's objects iterate in ascending byte order of their keys.
  for (const auto& [name, definition] : found->items()) {
    const bool present =
        std::ranges::any_of(out.servers, [&](const McpServerEntry& e) { return e.name == name; });
    if (present) {
      ++out.skipped;
      continue;
    }
    // An entry without a text command (a remote server of that program) comes in as a
    // stdio server with an empty command, which its form can then fill in.
    McpServerEntry entry;
    entry.name = name;
    // A definition that is not an object still comes in, with nothing but its name. Inside one, a
    // field of the wrong type is passed over by itself, and so is a single bad element: the
    // arguments ["-p", 8080] come in as just "-p".
    if (definition.is_object()) {
      if (auto command = definition.find("command");
          command != definition.end() && command->is_string()) {
        entry.command = command->get<std::string>();
      }
      if (auto args = definition.find("args"); args != definition.end() && args->is_array()) {
        for (const auto& arg : *args) {
          if (arg.is_string()) entry.args.push_back(arg.get<std::string>());
        }
      }
      if (auto env = definition.find("env"); env != definition.end() && env->is_object()) {
        for (const auto& [key, value] : env->items()) {
          if (value.is_string()) entry.env[key] = value.get<std::string>();
        }
      }
    }
    out.servers.push_back(std::move(entry));
    ++out.imported;
  }
  const auto n = std::to_string(out.imported);
  const auto m = std::to_string(out.skipped);
  // Both counts at zero means an empty servers object, and it must be tested first, as the next
  // branch would say "Imported 0". Three definitions with one name already present end in the last
  // branch: "Imported 2 server(s); skipped 1 already present."
  if (out.imported == 0 && out.skipped == 0) {
    out.notice = "No MCP servers found in Claude Desktop config.";
  } else if (out.skipped == 0) {
    out.notice = "Imported " + n + " server(s) from Claude Desktop.";
  } else if (out.imported == 0) {
    out.notice = "All " + m + " Claude Desktop server(s) already configured.";
  } else {
    out.notice = "Imported " + n + " server(s); skipped " + m + " already present.";
  }
  return out;
}

// Matches a part of the name, and an empty query keeps the whole list. Just the names are lowered
// here, so the caller must pass a query already lowered. Each result holds the position in the
// full list, the kind of index save_mcp_draft takes for `editing`, and a pointer into `servers`
// that is good until that vector changes or goes away.
std::vector<std::pair<std::size_t, const McpServerEntry*>> filter_mcp_servers(
    const std::vector<McpServerEntry>& servers, std::string_view query) {
  std::vector<std::pair<std::size_t, const McpServerEntry*>> out;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (query.empty() || unicode_lower(servers[i].name).find(query) != std::string::npos) {
      out.emplace_back(i, &servers[i]);
    }
  }
  return out;
}

// Maps one code point to one, without regard to its neighbours: a capital sigma becomes the same
// small sigma at the end of a word as in the middle.
std::string unicode_lower(std::string_view text) {
  return mcp_map_code_points(text, [](std::string& out, char32_t cp) {
    kelmora_common::append_utf8(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  });
}

std::string unicode_upper(std::string_view text) {
  return mcp_map_code_points(text, [](std::string& out, char32_t cp) {
    // The table is asked first because utf8proc_toupper can return just one code point. The binary
    // search finds the first entry not below `cp`, which may be a different letter or the end,
    // hence both tests. "straße" becomes "STRASSE", with the ß taken from the table and the other
    // letters from utf8proc.
    const auto* multi =
        std::ranges::lower_bound(kMultiLetterUpper, cp, {}, &MultiLetterUpper::code_point);
    if (multi != std::ranges::end(kMultiLetterUpper) && multi->code_point == cp) {
      out += multi->upper;
      return;
    }
    kelmora_common::append_utf8(
        out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  });
}

}  // namespace kelmora::settings_window
