#include "kelmora_terminal/terminal.hpp"
#include "text_util.hpp"

namespace kelmora_terminal {

namespace {

std::optional<PromptMark> parse_prompt_mark(std::optional<std::string_view> rest) {
  if (!rest) return std::nullopt;
  const auto [mark_text, remainder] = split_once(*rest, ';');
  const std::string_view mark = trim(mark_text);
  if (mark.size() != 1) return std::nullopt;
  switch (mark[0]) {
    case 'A':
      return PromptStart{};
    case 'B':
      return CommandStart{};
    case 'C':
      return CommandExecuted{};
    case 'D':
      return CommandFinished{remainder ? parse_i32(trim(*remainder)) : std::nullopt};
    case 'P': {
      if (!remainder) return std::nullopt;
      const auto [key, value] = split_once(*remainder, '=');
      const std::string_view k = trim(key);
      if (k.empty()) return std::nullopt;
      return PromptProperty{std::string(k), std::string(value ? trim(*value) : "")};
    }
    default:
      return std::nullopt;
  }
}

std::optional<ShellHookEvent> parse_shell_hook(std::optional<std::string_view> rest) {
  if (!rest) return std::nullopt;
  const auto [word, args_opt] = split_once(*rest, ';');
  const std::string_view args = args_opt.value_or("");
  if (word == "clear") return ShellHookClear{};
  if (word == "preexec") return ShellHookPreexec{std::string(trim(args))};
  // Taken as typed: its blanks are the user's.
  if (word == "typeahead") return ShellHookTypeahead{std::string(args)};
  if (word == "precmd") {
    const auto [code_text, cwd] = split_once(args, ';');
    const auto code = parse_i32(trim(code_text));
    if (!code) return std::nullopt;
    return ShellHookPrecmd{*code, std::string(cwd.value_or(""))};
  }
  return std::nullopt;
}

// Compares in time independent of where the texts differ, so timing tells nothing about a
// guessed token. An empty expected token matches nothing.
bool same_token(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

}  // namespace

void Terminal::osc_dispatch(std::span<const std::uint8_t> body) {
  const std::string text = utf8_lossy(body);
  const auto [number, rest] = split_once(text, ';');
  if (number == "0" || number == "2") {
    queue(event::Title{std::string(rest.value_or(""))});
  } else if (number == "8") {
    const auto [params, uri] = split_once(rest.value_or(""), ';');
    if (rest && uri && !uri->empty()) {
      std::string id;
      std::string_view items = params;
      while (true) {
        const auto [item, more] = split_once(items, ':');
        if (item.starts_with("id=")) {
          id = std::string(item.substr(3));
          break;
        }
        if (!more) break;
        items = *more;
      }
      current_link_id_ = next_link_id_++;
      queue(event::Hyperlink{std::move(id), std::string(*uri)});
    } else {
      current_link_id_ = 0;
      queue(event::Hyperlink{});
    }
  } else if (number == "10" || number == "11") {
    if (rest && rest->starts_with('?')) {
      queue(event::ColorQuery{static_cast<std::uint8_t>(number == "10" ? 10 : 11)});
    }
  } else if (number == "133") {
    if (auto mark = parse_prompt_mark(rest)) queue(event::PromptMark{std::move(*mark)});
  } else if (number == "1337") {
    queue(event::Passthrough{std::string(reinterpret_cast<const char*>(body.data()), body.size())});
  } else if (number == "7979") {
    const auto [token, report] = split_once(rest.value_or(""), ';');
    if (!rest || !report || !same_token(token, shell_report_token_)) {
      ++rejected_shell_reports_;
      return;
    }
    if (auto hook = parse_shell_hook(report)) {
      queue(event::ShellHook{std::move(*hook)});
      pause_requested_ = pause_at_shell_report_;
    }
  }
}

}  // namespace kelmora_terminal
