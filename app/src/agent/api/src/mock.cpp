/*
 * Answers the backend interface from fixed texts, without network access or memory of earlier
 * calls. A query goes through ordered keyword tests on its lower-cased text, some of which also
 * look at the newest failed block. Tool results get a note chosen by their kind and a command to
 * run next. Steps and block reports are answered from the request alone, the report quoting git
 * state and file excerpts. Replies of the action protocol are all assembled by one helper that
 * adds the ids and approval flags.
 */
#include <string>

#include <fmt/format.h>

#include "kelmora/agent/api/backend.hpp"

namespace kelmora::agent::api {

namespace {

constexpr std::string_view kStepExplanation =
    "I've analyzed the error. The issue is in your source code. Try running `cargo build 2>&1 | "
    "head -50` to see the full error output.";
constexpr std::string_view kDeployIntro =
    "Sure, I'll help you with that. Here's the command to run:";
constexpr std::string_view kDeployCommand = "echo 'mock deploy step'";
constexpr std::string_view kNoFailureExplain = "No recent failures found. Everything looks good!";
constexpr std::string_view kNoOutput = "No output captured.";
constexpr std::string_view kNoFailureFix =
    "I don't see a recent failure to fix. What would you like me to fix?";
constexpr std::string_view kMockFallbackReply = "Mock agent received your query.";
constexpr std::string_view kFixReason = "Attempting to fix the last error";
constexpr std::string_view kCompilerCheck = "cargo build 2>&1 | head -50";
constexpr std::string_view kVerboseRerun = "echo 're-run with verbose flags'";
constexpr std::string_view kReadFilesNote = "Read files successfully. Recommending command to run:";
constexpr std::string_view kGrepNote = "Grep matched pattern. Recommending command to run:";
constexpr std::string_view kSearchNote =
    "Codebase search found matching files. Recommending command to run:";
constexpr std::string_view kResultsCommand = "cargo build";
constexpr std::string_view kResultsReason = "Recompile after check";

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", as a
// final line feed adds no empty line, while "a\n\nb" keeps the empty one in the middle. Empty text
// gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return is dropped only as part of CR LF; one at the very end of the text stays.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t limit,
                 std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < limit; ++i) {
    // Tests the index and not whether `out` is empty, so an empty first part is still followed by
    // a separator.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

AgentAction make(AgentActionKind kind) {
  // Read before `kind` is moved away on the next line. Of the action kinds, RunCommand alone is
  // marked as needing approval.
  const bool approval = std::holds_alternative<action::RunCommand>(kind);
  return AgentAction{random_uuid(), std::move(kind), approval};
}

// Keeps the order of the kinds and draws a new conversation id on each call; a caller continuing a
// conversation must overwrite it.
AgentQueryResponse reply(std::vector<AgentActionKind> kinds) {
  AgentQueryResponse response{random_uuid(), {}};
  for (auto& k : kinds) response.actions.push_back(make(std::move(k)));
  return response;
}

action::Message message(std::string text) {
  return action::Message{std::move(text)};
}

}  // namespace

std::optional<std::string> described_item_summary(const DescribedItem& item) {
  if (!item.description) return std::nullopt;
  // A file "x" with the text "a\nb" gives "x: a | b". A sixth line and later ones are dropped
  // without a mark, and an empty description still gives "x: ".
  return std::string(item.name) + ": " + join(split_lines(*item.description), 5, " | ");
}

LlmResult<AgentStepResponse> MockBackend::agent_step(AgentStepRequest request) {
  bool has_tool_message = false;
  for (const auto& m : request.messages) has_tool_message |= m.role == StepRole::Tool;
  AgentStepResponse response;
  // Plays a two-step exchange: the first request with tools gets a read_file call, and once a Tool
  // message is in the history the fixed explanation ends it. A request without tools gets the
  // explanation at once.
  if (has_tool_message || request.tools.empty()) {
    response.content = std::string(kStepExplanation);
  } else {
    response.tool_calls.push_back({"mock_call_1", "read_file", R"({"path":"src/main.rs"})"});
  }
  return response;
}

LlmResult<BlockAnalysis> MockBackend::report_block_completed(BlockCompletedReport report) {
  const BlockSummary& block = report.block;
  if (!block.failed) return std::unexpected(LlmCallError::not_applicable());

  // Collects what is known about the repository. On branch main with 2 changed files and no
  // relevant ones, the context becomes " (branch `main`; 2 changed, 0 untracked)".
  std::vector<std::string> parts;
  if (report.git_branch) parts.push_back("branch `" + *report.git_branch + "`");
  if (report.changed_count != 0 || report.untracked_count != 0) {
    parts.push_back(
        fmt::format("{} changed, {} untracked", report.changed_count, report.untracked_count));
  }
  if (!report.relevant_files.empty()) {
    std::string files = "relevant files: ";
    for (std::size_t i = 0; i < report.relevant_files.size() && i < 3; ++i) {
      if (i) files += ", ";
      files += report.relevant_files[i].string();
    }
    parts.push_back(std::move(files));
  }
  std::string context;
  if (!parts.empty()) {
    // The views point into the strings of `parts`, which must not change until join has copied
    // them.
    std::vector<std::string_view> views(parts.begin(), parts.end());
    context = " (" + join(views, views.size(), "; ") + ")";
  }

  std::string excerpt;
  if (report.file_contents) {
    std::vector<std::string> entries;
    for (const auto& file : *report.file_contents) {
      // Counts entries made, not files seen. Unreadable files give no summary and use up no place,
      // so with the first two of five unreadable the other three are quoted.
      if (entries.size() == 3) break;
      // Kept in a local because DescribedItem only views the name.
      const std::string path = file.path.string();
      if (auto line = described_item_summary({path, file.text}))
        entries.push_back(std::move(*line));
    }
    if (!entries.empty()) {
      std::vector<std::string_view> views(entries.begin(), entries.end());
      excerpt = " [files: " + join(views, views.size(), "; ") + "]";
    }
  }

  const int exit_code = block.exit_code.value_or(-1);
  BlockAnalysis analysis;
  // A case-sensitive search anywhere in the command. `context` and `excerpt` bring their own
  // leading space, so the sentence has no gap when they are empty.
  if (contains(block.command, "cargo")) {
    analysis.explanation = fmt::format(
        "The cargo command `{}` exited with code {}{}{}. Check the "
        "output above for compiler errors.",
        block.command, exit_code, context, excerpt);
    analysis.suggested_command = std::string(kCompilerCheck);
    analysis.confidence = 0.85F;
  } else {
    analysis.explanation = fmt::format("Command `{}` failed with exit code {}{}{}.", block.command,
                                       exit_code, context, excerpt);
    analysis.suggested_command = std::string(kVerboseRerun);
    analysis.confidence = 0.6F;
  }
  return analysis;
}

LlmResult<AgentQueryResponse> MockBackend::query(AgentQuery query) {
  const std::string lower = lower_unicode(query.query);
  // Points into `query`, which this call owns. The blocks are ordered newest last and the loop
  // does not stop early, so the newest failure remains; nullptr means there was none.
  const BlockSummary* failed = nullptr;
  for (const auto& block : query.recent_blocks) {
    if (block.failed) failed = &block;
  }
  // The first matching test decides: "why did install fail" contains "install" and gets the deploy
  // reply, not an explanation.
  if (contains(lower, "deploy") || contains(lower, "setup") || contains(lower, "install")) {
    return reply({message(std::string(kDeployIntro)),
                  action::RunCommand{std::string(kDeployCommand),
                                     "Executing deploy step for: " + query.query},
                  action::Done{}});
  }
  if (contains(lower, "explain") || contains(lower, "why") || contains(lower, "what")) {
    if (!failed) return reply({message(std::string(kNoFailureExplain)), action::Done{}});
    // Quotes at most the first three lines of output, joined by spaces.
    const std::string output = failed->output.empty()
                                   ? std::string(kNoOutput)
                                   : "Output: " + join(split_lines(failed->output), 3, " ");
    return reply({message(fmt::format("The last command `{}` failed (exit {}). {}", failed->command,
                                      failed->exit_code.value_or(-1), output)),
                  action::Done{}});
  }
  // Wants "fix" alone or as the first word followed by a space; "fixing it" and "please fix" go on
  // to the tests below.
  if (lower == "fix" || lower.starts_with("fix ")) {
    if (!failed) return reply({message(std::string(kNoFailureFix)), action::Done{}});
    const bool cargo = contains(failed->command, "cargo");
    return reply({message("I'll try to fix the failure in `" + failed->command + "`."),
                  action::RunCommand{std::string(cargo ? kCompilerCheck : kVerboseRerun),
                                     std::string(kFixReason)},
                  action::Done{}});
  }
  if (contains(lower, "find") || contains(lower, "search") || contains(lower, "where is")) {
    // The repository root is used only when repo_info is present as well; otherwise the search
    // starts in the working directory.
    const auto root = query.repo_info && query.repo_root ? *query.repo_root : query.cwd;
    // Sent without Done, unlike the other replies here; submit_tool_results has a note for the
    // search's result.
    return reply({action::SearchCodebase{query.query, root}});
  }
  return reply({message(std::string(kMockFallbackReply)), action::Done{}});
}

LlmResult<AgentQueryResponse> MockBackend::submit_tool_results(Uuid conversation_id,
                                                               std::vector<ActionResult> results) {
  std::string text = fmt::format("Received {} tool results. Continuing...", results.size());
  // Each match overwrites the text, so the last result of a known kind decides: Grep followed by
  // ReadFiles gives the read note. If none matches, the sentence with the count stays.
  for (const auto& r : results) {
    if (std::holds_alternative<action::ReadFiles>(r.action)) text = kReadFilesNote;
    if (std::holds_alternative<action::Grep>(r.action)) text = kGrepNote;
    if (std::holds_alternative<action::SearchCodebase>(r.action)) text = kSearchNote;
  }
  AgentQueryResponse response =
      reply({message(std::move(text)),
             action::RunCommand{std::string(kResultsCommand), std::string(kResultsReason)},
             action::Done{}});
  // Replaces the random id set by reply, so the answer stays in the caller's conversation.
  response.conversation_id = conversation_id;
  return response;
}

}  // namespace kelmora::agent::api
