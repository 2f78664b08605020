#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::agent::mcp {

// One agent-facing tool definition; `parameters` is a JSON Schema as compact JSON.
struct ToolSpec {
  std::string name;
  std::string description;
  std::string parameters;
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

inline constexpr std::string_view kEmptyInputSchema = R"({"type":"object","properties":{}})";

struct McpTool {
  std::string name;
  std::optional<std::string> description;
  std::string input_schema;  // compact JSON, keys in ascending byte order
};

struct McpPromptArgument {
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> required;
};

struct McpPrompt {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<McpPromptArgument>> arguments;
};

struct McpResource {
  std::string uri;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
};

// What one connected server offers, in the server's order.
struct ServerCatalog {
  std::string name;  // the configured name
  std::vector<McpTool> tools;
  std::vector<McpPrompt> prompts;
  std::vector<McpResource> resources;
};

enum class ItemKind { Tool, Prompt, Resource };

inline constexpr std::string_view kToolPrefix = "mcp__";
inline constexpr std::string_view kPromptPrefix = "prompt__";
inline constexpr std::string_view kResourcePrefix = "resource__";
// Model APIs accept tool names of at most this many characters from [a-z0-9_-].
inline constexpr std::size_t kMaxToolNameLength = 64;

std::string_view item_prefix(ItemKind kind);

// One part of a qualified name: ASCII letters lower-cased, digits and "_" kept,
// every other character (a multi-byte one counting once) becomes "_".
std::string qualified_name_part(std::string_view text);

// One catalogue entry and where it came from.
struct CatalogEntry {
  ToolSpec spec;
  std::size_t server = 0;  // index into the servers given
  std::size_t item = 0;    // index into that server's list of the kind
};

// The entries of one kind, server after server, each server's items in its order.
// Names are "<prefix><server>__<item>", made unique and cut to kMaxToolNameLength.
std::vector<CatalogEntry> build_catalog(const std::vector<const ServerCatalog*>& servers,
                                        ItemKind kind);

std::string prompt_input_schema(const std::optional<std::vector<McpPromptArgument>>& arguments);

// Splits "<prefix><server>__<item>" after the prefix at the first "__".
struct SplitName {
  std::string server;
  std::string item;
};
std::optional<SplitName> split_qualified_name(std::string_view name, std::string_view prefix);

// Resolves a qualified name: an exact catalogue name first, else the server and item
// parts compared with qualified_name_part of the configured names. `item` is empty
// when the server matched but no item did.
struct ResolvedName {
  std::size_t server = 0;
  std::optional<std::size_t> item;
};
std::optional<ResolvedName> resolve_qualified_name(const std::vector<const ServerCatalog*>& servers,
                                                   ItemKind kind, std::string_view name);

}  // namespace kelmora::agent::mcp
