#include "content_text.hpp"

namespace kelmora::agent::mcp {
namespace {

using nlohmann::json;

std::string embedded_resource_text(const json& resource) {
  std::string uri = string_member(resource, "uri").value_or("");
  if (auto text = string_member(resource, "text")) return "[Resource: " + uri + "]\n" + *text;
  return "[Binary resource: " + uri + " (" +
         string_member(resource, "mimeType").value_or("application/octet-stream") + ")]";
}

const json& member_or_null(const json& object, const char* key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace

std::optional<std::string> string_member(const json& object, const char* key) {
  const json& value = member_or_null(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::optional<McpTool> tool_from_json(const json& item) {
  auto name = string_member(item, "name");
  if (!name) return std::nullopt;
  McpTool tool{*name, string_member(item, "description"), "{}"};
  const json& schema = member_or_null(item, "inputSchema");
  if (schema.is_object())
    tool.input_schema = schema.dump(-1, ' ', false, json::error_handler_t::replace);
  return tool;
}

std::optional<McpPrompt> prompt_from_json(const json& item) {
  auto name = string_member(item, "name");
  if (!name) return std::nullopt;
  McpPrompt prompt{*name, string_member(item, "description"), std::nullopt};
  const json& args = member_or_null(item, "arguments");
  if (args.is_array()) {
    prompt.arguments.emplace();
    for (const auto& arg : args) {
      auto arg_name = string_member(arg, "name");
      if (!arg_name) continue;
      McpPromptArgument a{*arg_name, string_member(arg, "description"), std::nullopt};
      const json& required = member_or_null(arg, "required");
      if (required.is_boolean()) a.required = required.get<bool>();
      prompt.arguments->push_back(std::move(a));
    }
  }
  return prompt;
}

std::optional<McpResource> resource_from_json(const json& item) {
  auto uri = string_member(item, "uri");
  auto name = string_member(item, "name");
  if (!uri || !name) return std::nullopt;
  return McpResource{*uri, *name, string_member(item, "description"),
                     string_member(item, "mimeType")};
}

std::string tool_result_text(const json& content) {
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& item : content) {
    std::string type = string_member(item, "type").value_or("");
    std::string text;
    if (type == "text") {
      text = string_member(item, "text").value_or("");
    } else if (type == "image") {
      std::string data = string_member(item, "data").value_or("");
      text = "[Image: " + string_member(item, "mimeType").value_or("") +
             " | base64 preview: " + data.substr(0, 32) + (data.size() > 32 ? "…" : "") + "]";
    } else if (type == "audio") {
      text = "[Audio content — not renderable in text agent]";
    } else if (type == "resource") {
      text = embedded_resource_text(member_or_null(item, "resource"));
    } else if (type == "resource_link") {
      text = "[Resource link: " + string_member(item, "uri").value_or("") + "]";
    }
    if (text.empty()) continue;
    if (!out.empty()) out += '\n';
    out += text;
  }
  return out;
}

std::string prompt_result_text(const json& messages) {
  std::string out;
  if (!messages.is_array()) return out;
  bool first = true;
  for (const auto& message : messages) {
    std::string role = string_member(message, "role") == "assistant" ? "Assistant" : "User";
    const json& content = member_or_null(message, "content");
    std::string type = string_member(content, "type").value_or("");
    std::string text;
    if (type == "text") {
      text = string_member(content, "text").value_or("");
    } else if (type == "image") {
      text = "[Image: " + string_member(content, "mimeType").value_or("") + "]";
    } else if (type == "resource") {
      text = embedded_resource_text(member_or_null(content, "resource"));
    } else if (type == "resource_link") {
      text = "[Resource link: " + string_member(content, "uri").value_or("") + "]";
    }
    if (!first) out += '\n';
    first = false;
    out += role + ": " + text;
  }
  return out;
}

std::string resource_result_text(const json& contents) {
  std::string out;
  if (!contents.is_array()) return out;
  bool first = true;
  for (const auto& item : contents) {
    std::string uri = string_member(item, "uri").value_or("");
    std::string text;
    if (auto t = string_member(item, "text")) {
      text = "[Resource: " + uri + "]\n" + *t;
    } else {
      text = "[Binary resource: " + uri + " (" +
             string_member(item, "mimeType").value_or("application/octet-stream") +
             ") — binary content not renderable in text]";
    }
    if (!first) out += '\n';
    first = false;
    out += text;
  }
  return out;
}

}  // namespace kelmora::agent::mcp
