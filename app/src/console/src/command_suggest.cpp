#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "console/command_specs.hpp"
#include "console/testing/learners.hpp"
#include "console/text_util.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::console {

namespace {

constexpr const char* kCommandSuggestLog = "kelmora::console::cmd_suggest";

struct LearnedStore {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, LearnedSpec, std::less<>> specs;
};

LearnedStore& learned_store() {
  // Never destroyed: detached learners may still store into it while the process exits.
  static auto* store = new LearnedStore;
  return *store;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first split of `t` at two adjacent blanks with text on both sides.
std::optional<std::pair<std::string_view, std::string_view>> split_columns(std::string_view t) {
  for (std::size_t pos = t.find("  "); pos != std::string_view::npos; pos = t.find("  ", pos + 1)) {
    auto head = trim_unicode(t.substr(0, pos));
    auto tail = trim_unicode(t.substr(pos));
    if (!head.empty() && !tail.empty()) return std::pair{head, tail};
  }
  return std::nullopt;
}

std::string_view first_word(std::string_view text) {
  auto words = split_words_with_offsets(text);
  return words.empty() ? std::string_view{}
                       : text.substr(words[0].start, words[0].end - words[0].start);
}

bool valid_subcommand_name(std::string_view name) {
  if (name.empty() || name.size() > 29) return false;
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t len = 0;
    char32_t cp = decode_at(name, pos, &len);
    bool ok = cp == U'-' || cp == U'_' || (cp < 0x80 && is_word_char(static_cast<char>(cp))) ||
              (cp >= 0x80 && cp != U'\uFFFD' && !kelmora_common::is_unicode_white_space(cp));
    if (!ok) return false;
    pos += len;
  }
  return true;
}

// Lets shutdown stop every learner at once: a pipe whose read end turns readable,
// for good, when the learners are stopped.
struct LearnerControl {
  std::once_flag made;
  int wake_read = -1;
  int wake_write = -1;
  std::atomic<bool> stopped{false};
};

LearnerControl& learner_control() {
  // Never destroyed: detached learners may still look at it while the process exits.
  static auto* control = new LearnerControl;
  std::call_once(control->made, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      control->wake_read = fds[0];
      control->wake_write = fds[1];
    }
  });
  return *control;
}

constexpr std::size_t kHelpStreamLimit = 262'144;

// Runs `program flag` and collects both streams (at most 256 KiB each) until it ends, its
// standard output is full, `deadline` passes or the learners are stopped; all but the first
// kill its process group.
std::optional<std::string> run_help(const std::filesystem::path& program, const char* flag,
                                    std::chrono::steady_clock::time_point deadline) {
  auto& control = learner_control();
  if (control.stopped || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  kelmora_common::SpawnOptions spawn;
  spawn.argv = {program.string(), flag};
  spawn.new_session = true;
  auto child = kelmora_common::spawn_process(spawn);
  if (!child) return std::nullopt;
  std::string streams[2];
  pollfd fds[4] = {{child->stdout_pipe().get(), POLLIN, 0},
                   {child->stderr_pipe().get(), POLLIN, 0},
                   {control.wake_read, POLLIN, 0},
                   {child->pidfd(), POLLIN, 0}};
  while (true) {
    const bool draining = fds[0].fd >= 0 || fds[1].fd >= 0;
    // Once both streams are closed, only the exit (or a stop) is left to wait for.
    fds[3].fd = draining ? -1 : child->pidfd();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || control.stopped) {
      (void)child->kill_tree(std::chrono::milliseconds(0));
      return std::nullopt;
    }
    if (::poll(fds, 4, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      (void)child->kill_tree(std::chrono::milliseconds(0));
      return std::nullopt;
    }
    if (fds[2].revents != 0) continue;  // stopped: handled at the top
    if (!draining && fds[3].revents != 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        const auto room = kHelpStreamLimit - std::min(kHelpStreamLimit, streams[i].size());
        streams[i].append(buffer, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fds[i].fd = -1;
      }
    }
    // A full standard output is all the help there is to read: a program that goes on
    // printing is ended rather than waited for.
    if (streams[0].size() >= kHelpStreamLimit) {
      (void)child->kill_tree(std::chrono::milliseconds(0));
      break;
    }
  }
  if (!child->wait()) return std::nullopt;
  // Help goes to either stream, or part to each: standard output first, then error.
  return kelmora_common::utf8_lossy(streams[0] + streams[1]);
}

void learn_and_store_spec(std::string name) {
  LearnedSpec spec = learn_command_spec(name);
  auto& store = learned_store();
  {
    std::lock_guard lock(store.mutex);
    store.specs[name] = std::move(spec);
  }
  store.changed.notify_all();
}

struct Words {
  std::vector<WordOffsets> words;
  bool trailing = false;
};

Words split_input(std::string_view text) {
  return Words{split_words_with_offsets(text), ends_with_unicode_space(text)};
}

void sort_by_kind_then_score(std::vector<CompletionItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.score > b.score;
  });
}

std::optional<CompletionList> make_list(std::vector<CompletionItem> items, std::string title,
                                        std::string_view text, std::string_view word) {
  if (items.empty()) return std::nullopt;
  return CompletionList{std::move(items), std::move(title), text.size() - word.size(), text.size()};
}

std::optional<CompletionList> table_path(const CommandSpec& top, std::string_view text,
                                         const Words& w) {
  const auto& words = w.words;
  const std::size_t walk = w.trailing ? words.size() : words.size() - 1;
  const CommandSpec* node = &top;
  bool last_flag = false;
  for (std::size_t i = 1; i < walk; ++i) {
    const auto& word = words[i].word;
    auto sub = std::find_if(node->subcommands.begin(), node->subcommands.end(),
                            [&](const auto& s) { return s.name == word; });
    if (sub != node->subcommands.end()) {
      node = &*sub;
      last_flag = false;
    } else if (word.starts_with('-')) {
      last_flag = true;
    } else {
      return std::nullopt;
    }
  }
  if (w.trailing && last_flag) return std::nullopt;
  std::string_view word =
      (w.trailing || words.size() == 1) ? std::string_view{} : words.back().word;

  std::vector<CompletionItem> items;
  if (word.empty() || word.starts_with('-')) {
    for (const auto& option : node->options) {
      for (const auto& name : option.names) {
        bool typed = std::any_of(words.begin() + 1, words.end(), [&](const auto& typed_word) {
          return typed_word.word.starts_with('-') && typed_word.word == name;
        });
        if (typed || !name.starts_with(word)) continue;
        items.push_back({name, "", option.description, option.weight, false, MatchKind::Prefix});
      }
    }
  }
  if (word.empty() || !word.starts_with('-')) {
    for (const auto& sub : node->subcommands) {
      if (sub.name.starts_with(word)) {
        items.push_back({sub.name, "", sub.description, sub.weight, false, MatchKind::Prefix});
      }
    }
  }
  if (items.empty() && word.size() >= 2) {
    for (const auto& sub : node->subcommands) {
      if (auto score = fuzzy_score(sub.name, word)) {
        items.push_back({sub.name, "", sub.description,
                         std::min(static_cast<float>(*score), sub.weight), false,
                         MatchKind::Fuzzy});
      }
    }
  }
  sort_by_kind_then_score(items);
  return make_list(std::move(items), "Commands", text, word);
}

std::optional<CompletionList> first_word_path(std::string_view text, std::string_view word) {
  std::vector<CompletionItem> items;
  for (const auto& spec : command_specs()) {
    if (spec.name.starts_with(word)) {
      items.push_back({spec.name, "", spec.description, spec.weight, false, MatchKind::Prefix});
    }
  }
  if (items.empty()) {
    for (const auto& spec : command_specs()) {
      if (auto score = fuzzy_score(spec.name, word)) {
        items.push_back(
            {spec.name, "", spec.description, static_cast<float>(*score), false, MatchKind::Fuzzy});
      }
    }
  }
  if (items.empty()) {
    std::vector<CompletionItem> system;
    for (const auto& name : path_commands()) {
      if (name.starts_with(word)) {
        system.push_back({name, "", "System command", 40, false, MatchKind::Prefix});
      }
    }
    if (system.empty()) {
      for (const auto& name : path_commands()) {
        if (auto score = fuzzy_score(name, word)) {
          system.push_back(
              {name, "", "System command", static_cast<float>(*score), false, MatchKind::Fuzzy});
        }
      }
    }
    // path_commands() is ordered by name already; the stable sort keeps that order.
    std::stable_sort(system.begin(), system.end(),
                     [](const auto& a, const auto& b) { return a.kind < b.kind; });
    items = std::move(system);
  }
  sort_by_kind_then_score(items);
  return make_list(std::move(items), "Commands", text, word);
}

std::optional<CompletionList> learned_path(std::string_view text, const Words& w) {
  const std::string& command = w.words.front().word;
  if (!is_path_command(command)) return std::nullopt;
  std::string_view word = w.trailing ? std::string_view{} : w.words.back().word;
  std::vector<CompletionItem> items;
  {
    auto& store = learned_store();
    std::lock_guard lock(store.mutex);
    auto it = store.specs.find(command);
    if (it == store.specs.end()) {
      if (learner_control().stopped) return std::nullopt;
      store.specs.emplace(command, LearnedSpec{});
      kelmora_common::spawn_thread("kelmora-learner", [name = command] {
        learn_and_store_spec(name);
      }).detach();
      return std::nullopt;
    }
    if (it->second.state != LearnedSpec::State::Learned) return std::nullopt;
    const auto& pairs = word.starts_with('-') ? it->second.options : it->second.subcommands;
    for (const auto& [name, description] : pairs) {
      if (!name.starts_with(word)) continue;
      items.push_back({name, "",
                       description.empty() ? std::nullopt : std::optional<std::string>(description),
                       50, false, MatchKind::Prefix});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.text < b.text; });
  return make_list(std::move(items), command + " —", text, word);
}

}  // namespace

std::set<std::string, std::less<>> collect_path_commands(std::string_view path_value) {
  std::set<std::string, std::less<>> names;
  while (true) {
    auto colon = path_value.find(':');
    std::string_view dir = path_value.substr(0, colon);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? "." : std::string(dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) || type_ec) continue;
      auto name = it->path().filename().string();
      if (kelmora_common::is_valid_utf8(name)) names.insert(std::move(name));
    }
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return names;
}

const std::set<std::string, std::less<>>& path_commands() {
  static const auto names = [] {
    const char* path = std::getenv("PATH");
    if (!path || !kelmora_common::is_valid_utf8(path)) return std::set<std::string, std::less<>>{};
    return collect_path_commands(path);
  }();
  return names;
}

bool is_path_command(std::string_view word) {
  return path_commands().contains(word);
}

std::optional<int> fuzzy_score(std::string_view candidate, std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  int score = 0;
  std::size_t from = 0;
  std::optional<std::size_t> previous;
  for (char p : pattern) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = from; i < candidate.size(); ++i) {
      if (kelmora_common::ascii_lower(candidate[i]) == kelmora_common::ascii_lower(p)) {
        found = i;
        break;
      }
    }
    if (found == std::string_view::npos) return std::nullopt;
    score += 16;
    if (previous && found == *previous + 1) score += 8;
    if (found == 0 || !is_word_char(candidate[found - 1])) score += 8;
    score -= static_cast<int>(previous ? found - *previous - 1 : found);
    previous = found;
    from = found + 1;
  }
  return std::max(score, 1);
}

LearnedSpec parse_help_text(std::string_view text) {
  LearnedSpec spec;
  spec.state = LearnedSpec::State::Learned;
  bool in_commands = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = trim_unicode(line);
    if (t.empty()) continue;
    const std::size_t indent = static_cast<std::size_t>(t.data() - line.data());
    if (t.ends_with(':') && indent < 4 && !t.starts_with('-')) {
      const std::string lower = kelmora_common::ascii_lower(t);
      in_commands = lower.find("command") != std::string::npos;
      continue;
    }
    auto columns = split_columns(t);
    if (t.starts_with('-')) {
      if (columns) {
        std::string_view name;
        std::string_view head = columns->first;
        while (true) {
          auto comma = head.find(',');
          std::string_view piece = first_word(head.substr(0, comma));
          if (piece.starts_with('-') && piece.size() >= name.size()) name = piece;
          if (comma == std::string_view::npos) break;
          head.remove_prefix(comma + 1);
        }
        if (!name.empty() && name.size() <= 39) {
          spec.options.emplace_back(std::string(name), std::string(columns->second));
        }
      } else {
        std::string_view word = first_word(t);
        while (word.ends_with(',')) word.remove_suffix(1);
        if (!word.empty() && word.size() <= 39 && word.starts_with('-')) {
          spec.options.emplace_back(std::string(word), std::string());
        }
      }
    } else if (in_commands && t.size() > 1 && columns) {
      std::string_view name = first_word(columns->first);
      if (valid_subcommand_name(name)) {
        spec.subcommands.emplace_back(std::string(name), std::string(columns->second));
      }
    }
  }
  return spec;
}

LearnedSpec learn_command_spec(std::string_view name, std::chrono::milliseconds timeout) {
  LearnedSpec failed;
  failed.state = LearnedSpec::State::Failed;
  auto program = kelmora_common::find_program_on_path(name);
  if (!program) return failed;
  // One time limit for both tries: a program that hangs on --help leaves -h no time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto text = run_help(*program, "--help", deadline);
  if (!text || trim_unicode(*text).empty()) text = run_help(*program, "-h", deadline);
  if (!text || trim_unicode(*text).empty()) {
    kelmora_common::log_debug(kCommandSuggestLog, "no help text from {}", program->string());
    return failed;
  }
  return parse_help_text(*text);
}

void stop_command_learners() {
  auto& control = learner_control();
  control.stopped = true;
  if (control.wake_write >= 0) {
    const char byte = 1;
    (void)!::write(control.wake_write, &byte, 1);
  }
}

std::optional<LearnedSpec> learned_spec(std::string_view name) {
  auto& store = learned_store();
  std::lock_guard lock(store.mutex);
  auto it = store.specs.find(name);
  if (it == store.specs.end()) return std::nullopt;
  return it->second;
}

bool wait_until_learned(std::string_view name, std::chrono::milliseconds timeout) {
  auto& store = learned_store();
  std::unique_lock lock(store.mutex);
  return store.changed.wait_for(lock, timeout, [&] {
    auto it = store.specs.find(name);
    return it != store.specs.end() && it->second.state != LearnedSpec::State::Pending;
  });
}

std::optional<CompletionList> command_suggestions(std::string_view text) {
  Words w = split_input(text);
  if (w.words.empty()) return std::nullopt;
  if (const CommandSpec* top = find_top_level_spec(w.words.front().word)) {
    return table_path(*top, text, w);
  }
  if (w.words.size() == 1 && !w.trailing) return first_word_path(text, w.words.front().word);
  return learned_path(text, w);
}

std::optional<std::string> command_ghost_suffix(std::string_view text) {
  auto list = command_suggestions(text);
  if (!list) return std::nullopt;
  const CompletionItem& top = list->items.front();
  if (top.kind == MatchKind::Fuzzy) return std::nullopt;
  Words w = split_input(text);
  std::string_view typed = (text.empty() || w.trailing || w.words.empty())
                               ? std::string_view{}
                               : std::string_view(w.words.back().word);
  if (top.text.starts_with(typed) && top.text.size() > typed.size()) {
    return top.text.substr(typed.size());
  }
  if (text.find(' ') == std::string_view::npos && !w.trailing) {
    const CommandSpec* spec = find_top_level_spec(typed);
    if (spec && !spec->subcommands.empty()) return " " + top.text;
  }
  return std::nullopt;
}

}  // namespace kelmora::console
