#pragma once
// agent/ holds the pane's side of the agent: requests, cards, past conversations and its port.

// An agent request as the terminal view hands it to the pane's agent controller: the
// query with its text attachments folded in, the other attachments, the model, and the
// context the system prompt is assembled from (working directory, operating system,
// shell, mode preamble, response style). `AgentPort` is what the view needs of the
// controller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmora/terminal/model/block.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::terminal::view {

enum class ChatMode : std::uint8_t { Agent = 0, Plan = 1, Debug = 2, Multitask = 3, Ask = 4 };
enum class ResponseStyle : std::uint8_t { Default = 0, Concise = 1, Thorough = 2, Formal = 3 };

// The instruction of a response style; empty for Default.
std::string_view response_style_text(ResponseStyle style);
// The coordinator section when the controller coordinates, then the section of the mode
// (Plan, Debug, Ask); each section begins with two line feeds.
std::string mode_preamble(ChatMode mode, bool coordinator);

inline constexpr std::string_view kDefaultAgentModel = "claude-sonnet-4-6";
// The selected model; when none is selected, the value of KELMORA_AGENT_MODEL (`env`, even
// when empty); else the default model.
std::string choose_agent_model(std::string_view selected, const std::optional<std::string>& env);
// SHELL when set and valid UTF-8, else "sh".
std::string shell_label();
// At most `max_bytes` of `text`, cut back to a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// A file prepared for an agent request: text inlined into the query, or an image.
struct PromptAttachment {
  enum class Kind : std::uint8_t { Text, Image };
  Kind kind = Kind::Text;
  std::string name;
  std::filesystem::path path;
  std::string content;     // Text
  std::string data;        // Image: the encoded image
  std::string media_type;  // Image
  friend bool operator==(const PromptAttachment&, const PromptAttachment&) = default;
};
inline constexpr std::size_t kMaxPendingAttachments = 5;
inline constexpr std::string_view kAttachmentLimitNotice = "Maximum 5 attachments per message.";

// The query followed, for each text attachment in order, by two line feeds, "[Attached
// file: <name>]", and its content fenced by three backticks.
std::string fold_text_attachments(std::string query, const std::vector<PromptAttachment>& texts);
// What the prompt history keeps of a request: the query and the path of each text
// attachment, never its content (a file's text has no place in a history kept for good).
std::string history_text_of(std::string query, const std::vector<PromptAttachment>& texts);

struct QueryContext {
  std::string query;
  std::filesystem::path project_root;
  std::string os;
  std::string shell;
  std::string mode_preamble;
  std::string response_style;
  friend bool operator==(const QueryContext&, const QueryContext&) = default;
};

struct AgentRequest {
  std::string query;
  std::vector<PromptAttachment> attachments;  // the non-text ones
  std::string model;
  QueryContext context;
};

// Loads a file as an attachment; the error's text is shown to the user as it is.
using AttachmentLoader =
    std::function<kelmora_common::Result<PromptAttachment>(const std::filesystem::path&)>;

}  // namespace kelmora::terminal::view
