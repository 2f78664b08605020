/*
 * Checks a typed command line against the known command specs, to give a hint at the cursor and to
 * find unknown words. Both tasks split the input into words with offsets and walk from the
 * command's spec down through its subcommands. They differ when a plain word names no subcommand:
 * the hint stays at the node it reached, while the diagnostics report no flags. Findings hold byte
 * offsets into the whole input, which the last function turns into character ranges for one line.
 */
#include "console/command_intel.hpp"

#include <algorithm>
#include <array>

#include "console/text_util.hpp"
#include "kelmora_parser/lexer.hpp"

namespace kelmora::console {

namespace {

constexpr std::array<std::string_view, 19> kBuiltins = {
    "cd",   "fg",    "bg",    "env",   "echo",   "exit",   "type",    "jobs",     "kill", "sudo",
    "time", "unset", "alias", "which", "export", "source", "unalias", "printenv", "."};

// A slash anywhere is enough, so "src/run" counts and "~" alone does not; whether the file exists
// is not asked here.
bool looks_like_path(std::string_view word) {
  if (word.size() == 1) return word == "/";
  return word.starts_with("./") || word.starts_with("../") || word.starts_with("/") ||
         word.starts_with("~/") || word.find('/') != std::string_view::npos;
}

bool is_known_command(std::string_view word) {
  return find_top_level_spec(word) != nullptr || is_path_command(word) || looks_like_path(word) ||
         is_shell_builtin(word);
}

}  // namespace

bool is_shell_builtin(std::string_view word) {
  return std::find(kBuiltins.begin(), kBuiltins.end(), word) != kBuiltins.end();
}

// Expects the command's name first, then its arguments. Flags are passed over, and any other word
// must name a subcommand of the node reached so far, so a plain argument gives null rather than
// the nearest spec.
const CommandSpec* resolve_command_spec(const std::vector<std::string>& words) {
  if (words.empty()) return nullptr;
  const CommandSpec* node = find_top_level_spec(words.front());
  if (!node) return nullptr;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].starts_with('-')) continue;
    auto sub = std::find_if(node->subcommands.begin(), node->subcommands.end(),
                            [&](const auto& s) { return s.name == words[i]; });
    if (sub == node->subcommands.end()) return nullptr;
    node = &*sub;
  }
  return node;
}

std::optional<std::string> command_hint(std::string_view input, std::size_t cursor) {
  const auto words = split_words_with_offsets(input);
  // The word the cursor is in or just after.
  auto at = std::find_if(words.begin(), words.end(), [&](const WordOffsets& w) {
    // The end is included, so a cursor right after the last letter still counts. In "ls  -a",
    // cursor 3 lies between the words and gives no hint.
    return cursor >= w.start && cursor <= w.start + w.word.size();
  });
  if (at == words.end()) return std::nullopt;
  const CommandSpec* node = find_top_level_spec(words.front().word);
  if (!node) return std::nullopt;
  auto described = [](const std::string& d) -> std::optional<std::string> {
    if (d.empty()) return std::nullopt;
    return d;
  };
  if (at == words.begin()) return described(node->description);
  // Walk the subcommands before the word, so a flag is looked up where it belongs.
  for (auto w = words.begin() + 1; w != at; ++w) {
    if (w->word.starts_with('-')) continue;
    auto sub = std::find_if(node->subcommands.begin(), node->subcommands.end(),
                            [&](const CommandSpec& s) { return s.name == w->word; });
    // A plain argument ends the walk but keeps the node, so a flag after it is still looked up in
    // the deepest subcommand reached.
    if (sub == node->subcommands.end()) break;
    node = &*sub;
  }
  const std::string_view word = at->word;
  if (word.starts_with('-')) {
    // "--message=hi" is the flag --message.
    const std::string_view flag = word.substr(0, word.find('='));
    for (const OptionSpec& option : node->options) {
      if (std::find(option.names.begin(), option.names.end(), flag) != option.names.end()) {
        return described(option.description);
      }
    }
    return std::nullopt;
  }
  for (const CommandSpec& sub : node->subcommands) {
    if (sub.name == word) return described(sub.description);
  }
  return std::nullopt;
}

std::vector<CommandDiagnostic> command_diagnostics(std::string_view input) {
  std::string_view trimmed = trim_unicode(input);
  if (trimmed.empty()) return {};
  // `trimmed` is a view into `input`, so the pointer difference is the number of leading bytes cut
  // off. For "  gti" it is 2, and the word at 0 to 3 is reported as 2 to 5.
  const std::size_t offset = static_cast<std::size_t>(trimmed.data() - input.data());
  auto words = split_words_with_offsets(trimmed);
  if (words.empty()) return {};

  auto spans = kelmora_parser::parse_command_spans(trimmed);
  if (spans.pipelines.empty() || spans.pipelines.front().empty()) return {};
  auto command = kelmora_parser::parse_simple_command(spans.pipelines.front().front(),
                                                      [](std::string_view) { return true; });
  if (command.status == kelmora_parser::CommandStatus::NoCommand || command.name.empty()) return {};
  // Each assignment before the name takes one word: in "A=1 gti" this is 1, the index of the name.
  const std::size_t i = command.assignments.size();

  auto finding = [&](const WordOffsets& w) {
    return CommandDiagnostic{w.start + offset, w.end + offset, w.word};
  };
  if (!is_known_command(command.name)) {
    return {finding(i < words.size() ? words[i] : words.front())};
  }
  if (i >= words.size()) return {};
  std::vector<std::string> path;
  for (std::size_t k = i; k < words.size(); ++k) path.push_back(words[k].word);
  const CommandSpec* spec = resolve_command_spec(path);
  // Without a spec for the full path no flag can be called unknown, so the check ends without
  // findings.
  if (!spec) return {};
  std::vector<CommandDiagnostic> findings;
  for (std::size_t k = i + 1; k < words.size(); ++k) {
    const auto& word = words[k].word;
    if (!word.starts_with('-')) continue;
    bool known = std::any_of(spec->options.begin(), spec->options.end(), [&](const auto& o) {
      return std::find(o.names.begin(), o.names.end(), word) != o.names.end();
    });
    if (!known) findings.push_back(finding(words[k]));
  }
  return findings;
}

std::vector<std::pair<std::size_t, std::size_t>> diagnostic_char_ranges(
    std::size_t line_start, std::string_view line, const std::vector<CommandDiagnostic>& diags) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  const std::size_t line_end = line_start + line.size();
  for (const auto& d : diags) {
    // Past this test `d.end` lies beyond `line_start`, so the subtraction below cannot wrap. For a
    // line of 5 ASCII letters starting at 10, a finding at 8 to 12 is cut to (0, 2).
    if (d.end <= line_start || d.start >= line_end) continue;
    std::size_t local_start = d.start > line_start ? d.start - line_start : 0;
    std::size_t local_end = std::min(d.end - line_start, line.size());
    local_start = std::min(local_start, line.size());
    std::size_t first = char_count(line.substr(0, local_start));
    std::size_t last = char_count(line.substr(0, local_end));
    if (first < last) ranges.emplace_back(first, last);
  }
  return ranges;
}

}  // namespace kelmora::console
