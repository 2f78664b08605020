/*
 * Turns the tools, prompts and resources reported by servers into one flat catalog of callable
 * names, and maps such a name back to its server and item. Server and item names are reduced to
 * lower-case ASCII letters, digits and underscores, then the full name is cut to a length limit
 * and made distinct. Nothing is stored: resolving builds the catalog anew, so numbered duplicates
 * resolve as listed only if the same servers come in the same order.
 */
#include "kelmora/agent/mcp/catalog.hpp"

#include <algorithm>
#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace kelmora::agent::mcp {
namespace {

// How many bytes the character at `i` takes when its lead and continuation bytes fit,
// else 0; a name's non-ASCII character then becomes one "_" rather than one per byte.
std::size_t utf8_char_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // Lead bytes 0x80 to 0xC1 begin no valid character: continuation bytes fit no pattern, and 0xC0
  // and 0xC1 could only start an overlong two-byte form.
  std::size_t len = lead < 0x80                          ? 1
                    : (lead >> 5) == 0x6 && lead >= 0xC2 ? 2
                    : (lead >> 4) == 0xE                 ? 3
                    : (lead >> 3) == 0x1E                ? 4
                                                         : 0;
  if (len == 0 || i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

// FNV-1a, enough to tell cut names apart.
std::uint32_t short_hash(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A longer name is cut to make room for a nine-byte tag, "_" and eight hex digits, and ends
// exactly at the limit. The hash covers `original`, the spelling before clean-up, so long names
// with the same beginning get different tags unless their hashes collide.
std::string fit_name(std::string name, std::string_view original) {
  if (name.size() <= kMaxToolNameLength) return name;
  auto tag = fmt::format("_{:08x}", short_hash(original));
  name.resize(kMaxToolNameLength - tag.size());
  return name + tag;
}

// The first user of a name keeps it, so the result depends on the order of calls: with "a_b" and
// "a_b_2" taken, another "a_b" becomes "a_b_3". A base shortened to fit its suffix is checked
// against `taken` as well.
std::string make_unique(std::string name, std::set<std::string>& taken) {
  if (taken.insert(name).second) return name;
  for (int n = 2;; ++n) {
    auto tag = fmt::format("_{}", n);
    std::string base = name.size() + tag.size() > kMaxToolNameLength
                           ? name.substr(0, kMaxToolNameLength - tag.size())
                           : name;
    if (taken.insert(base + tag).second) return base + tag;
  }
}

// `i` must be below item_count for the same kind; it is not checked here.
const std::string& item_name(const ServerCatalog& server, ItemKind kind, std::size_t i) {
  switch (kind) {
    case ItemKind::Tool:
      return server.tools[i].name;
    case ItemKind::Prompt:
      return server.prompts[i].name;
    case ItemKind::Resource:
      return server.resources[i].name;
  }
  return server.tools[i].name;
}

std::size_t item_count(const ServerCatalog& server, ItemKind kind) {
  switch (kind) {
    case ItemKind::Tool:
      return server.tools.size();
    case ItemKind::Prompt:
      return server.prompts.size();
    case ItemKind::Resource:
      return server.resources.size();
  }
  return 0;
}

// Leaves `name` empty, because a unique name depends on the entries before it; build_catalog sets
// it.
ToolSpec spec_for(const ServerCatalog& server, ItemKind kind, std::size_t i) {
  ToolSpec spec;
  auto tagged = [](std::string tag, const std::optional<std::string>& description) {
    return description && !description->empty() ? tag + " " + *description : tag;
  };
  switch (kind) {
    case ItemKind::Tool: {
      const auto& tool = server.tools[i];
      spec.description = tagged("[" + server.name + "]", tool.description);
      spec.parameters = tool.input_schema.empty() ? "{}" : tool.input_schema;
      break;
    }
    case ItemKind::Prompt: {
      const auto& prompt = server.prompts[i];
      spec.description = tagged("[" + server.name + " prompt]", prompt.description);
      spec.parameters = prompt_input_schema(prompt.arguments);
      break;
    }
    case ItemKind::Resource: {
      const auto& res = server.resources[i];
      std::string where = res.uri + " (" + res.mime_type.value_or("text/plain") + ")";
      spec.description = res.description && !res.description->empty()
                             ? "[" + server.name + " resource] " + *res.description + " — " + where
                             : "[" + server.name + " resource] " + where;
      spec.parameters = std::string(kEmptyInputSchema);
      break;
    }
  }
  return spec;
}

}  // namespace

std::string_view item_prefix(ItemKind kind) {
  switch (kind) {
    case ItemKind::Tool:
      return kToolPrefix;
    case ItemKind::Prompt:
      return kPromptPrefix;
    case ItemKind::Resource:
      return kResourcePrefix;
  }
  return kToolPrefix;
}

// Cleaning a cleaned name changes nothing, which lets resolve_qualified_name compare both sides
// after the same treatment. "Café-1" becomes "caf__1": one "_" for the two-byte "é" and one for
// the hyphen.
std::string qualified_name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A malformed byte gives 0; raising it to 1 keeps the loop moving and turns that byte into one
    // "_".
    std::size_t len = std::max<std::size_t>(1, utf8_char_at(text, i));
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '_';
    }
    i += len;
  }
  return out;
}

std::vector<CatalogEntry> build_catalog(const std::vector<const ServerCatalog*>& servers,
                                        ItemKind kind) {
  std::vector<CatalogEntry> entries;
  std::set<std::string> taken;
  const std::string prefix(item_prefix(kind));
  for (std::size_t s = 0; s < servers.size(); ++s) {
    const auto& server = *servers[s];
    const std::string server_part = qualified_name_part(server.name);
    for (std::size_t i = 0; i < item_count(server, kind); ++i) {
      const auto& raw = item_name(server, kind, i);
      // Spelled with the raw names, so "Read" and "read" still differ in the hash after both were
      // lower-cased.
      std::string original = prefix + server.name + "__" + raw;
      std::string name = fit_name(prefix + server_part + "__" + qualified_name_part(raw), original);
      CatalogEntry entry{spec_for(server, kind, i), s, i};
      entry.spec.name = make_unique(std::move(name), taken);
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::string prompt_input_schema(const std::optional<std::vector<McpPromptArgument>>& arguments) {
  // No argument list gives the shared empty schema, while an empty list goes on to build one with
  // empty "properties" and "required".
  if (!arguments) return std::string(kEmptyInputSchema);
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  for (const auto& arg : *arguments) {
    nlohmann::json prop = {{"type", "string"}};
    if (arg.description) prop["description"] = *arg.description;
    properties[arg.name] = std::move(prop);
    if (arg.required.value_or(false)) required.push_back(arg.name);
  }
  nlohmann::json schema = {
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
  // By default dump throws on invalid UTF-8, which a description may hold; this handler writes the
  // replacement character instead.
  return schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `name` must begin with `prefix`, which is dropped by length without comparing. The first "__"
// divides the rest: "a__b__c" gives server "a" and item "b__c".
std::optional<SplitName> split_qualified_name(std::string_view name, std::string_view prefix) {
  std::string_view rest = name.substr(prefix.size());
  auto pos = rest.find("__");
  if (pos == std::string_view::npos) return std::nullopt;
  return SplitName{std::string(rest.substr(0, pos)), std::string(rest.substr(pos + 2))};
}

// An exact catalog name wins, which covers cut and numbered names. Otherwise the cleaned parts are
// compared, so raw spellings are found too: "Files" and "Read-File" match "files" and "read_file".
// An unknown server gives nothing; a known server without such an item gives its index and no
// item.
std::optional<ResolvedName> resolve_qualified_name(const std::vector<const ServerCatalog*>& servers,
                                                   ItemKind kind, std::string_view name) {
  for (const auto& entry : build_catalog(servers, kind)) {
    if (entry.spec.name == name) return ResolvedName{entry.server, entry.item};
  }
  auto split = split_qualified_name(name, item_prefix(kind));
  if (!split) return std::nullopt;
  const std::string server_part = qualified_name_part(split->server);
  const std::string item_part = qualified_name_part(split->item);
  for (std::size_t s = 0; s < servers.size(); ++s) {
    if (qualified_name_part(servers[s]->name) != server_part) continue;
    for (std::size_t i = 0; i < item_count(*servers[s], kind); ++i) {
      if (qualified_name_part(item_name(*servers[s], kind, i)) == item_part) {
        return ResolvedName{s, i};
      }
    }
    return ResolvedName{s, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace kelmora::agent::mcp
