/*
 * Decides whether a text reads as a shell command by looking at the first command of its first
 * pipeline, so "cargo build | tee log" is judged by cargo alone. The name found there passes if it
 * is spelled like a path or script, is a listed word, has a command spec, or is reported as a
 * command on the path.
 */
#include "console/shell_command.hpp"

#include <algorithm>

#include "console/command_specs.hpp"
#include "console/text_util.hpp"
#include "kelmora_parser/lexer.hpp"

namespace kelmora::console {
namespace {

constexpr std::array<std::string_view, 4> kPathPrefixes = {"./", "../", "/", "~/"};
constexpr std::array<std::string_view, 5> kScriptExtensions = {".sh", ".py", ".js", ".pl", ".rb"};

bool is_path_or_script(std::string_view word) {
  if (std::ranges::any_of(kPathPrefixes, [&](auto p) { return word.starts_with(p); })) return true;
  return word.size() >= 3 &&
         std::ranges::any_of(kScriptExtensions, [&](auto e) { return word.ends_with(e); });
}

}  // namespace

bool looks_like_shell_command(std::string_view text) {
  const auto trimmed = console::trim_unicode(text);
  if (trimmed.empty()) return false;
  const auto spans = kelmora_parser::parse_command_spans(trimmed);
  if (spans.pipelines.empty() || spans.pipelines.front().empty()) return false;
  const auto& first = spans.pipelines.front().front();
  if (first.words.empty()) return false;
  const auto simple =
      kelmora_parser::parse_simple_command(first, [](std::string_view) { return true; });
  const std::string_view word = simple.name;
  if (word.empty()) return false;
  // Tested by spelling alone: "./missing.sh" counts as a command even if no such file exists.
  if (is_path_or_script(word)) return true;
  if (std::ranges::find(kShellCommandWords, word) != kShellCommandWords.end()) return true;
  if (console::find_top_level_spec(word) != nullptr) return true;
  return console::is_path_command(word);
}

}  // namespace kelmora::console
