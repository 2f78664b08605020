#include "console/fs_suggest.hpp"

#include <algorithm>
#include <cstdlib>

#include "console/case_fold.hpp"
#include "console/history_search.hpp"
#include "console/text_util.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::console {

namespace fs = std::filesystem;

namespace {

using kelmora_common::ascii_iequals;

std::string_view trim_end(std::string_view text) {
  auto trimmed = trim_unicode(text);
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool has_control(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// ANSI-C quoting: a backslash before a newline would only continue the line.
std::string ansi_c_quote(std::string_view name) {
  std::string out = "$'";
  for (char c : name) {
    if (kelmora_common::append_backslash_escape(out, c)) continue;
    if (c == '\'') {
      out += "\\'";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

constexpr std::string_view kShellSpecials = " !\"#$&'()*;<>?[\\]`{|}~";

std::string escape_name(std::string_view name) {
  if (has_control(name)) return ansi_c_quote(name);
  std::string out;
  for (char c : name) {
    if (kShellSpecials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

bool needs_quoting(std::string_view word) {
  return has_control(word) || word.find_first_of(kShellSpecials) != std::string_view::npos;
}

void add_dir_items(const fs::path& dir, std::string_view prefix, std::vector<CompletionItem>& out) {
  auto items = list_dir_matches(dir, prefix);
  if (!items) return;
  for (auto& item : *items) {
    if (!item.is_dir) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.text == item.text; })) {
      continue;
    }
    out.push_back(std::move(item));
  }
}

}  // namespace

bool classify_cd_command(std::string_view text) {
  std::string_view t = trim_end(text);
  if (t == "cd" || t.starts_with("cd ")) return true;
  if (text.empty() || ends_with_unicode_space(text)) return false;
  auto words = split_words_with_offsets(text);
  if (words.empty()) return false;
  const std::string& last = words.back().word;
  return last.starts_with('~') || last.find('/') != std::string::npos;
}

std::string expand_tilde(std::string_view text) {
  auto home = kelmora_common::paths::home_dir();
  if (home.empty()) return std::string(text);
  if (text == "~") return home.string();
  if (text.starts_with("~/")) return home.string() + "/" + std::string(text.substr(2));
  return std::string(text);
}

std::pair<fs::path, std::string> resolve_path_fragment(std::string_view fragment,
                                                       const fs::path& cwd) {
  std::string unescaped(fragment);
  for (auto at = unescaped.find("\\~"); at != std::string::npos;
       at = unescaped.find("\\~", at + 1)) {
    unescaped.erase(at, 1);
  }
  std::string e = expand_tilde(unescaped);
  fs::path path = e.starts_with('/') ? fs::path(e) : cwd / e;
  if (!fragment.empty() && !fragment.ends_with('/')) {
    fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path("/");
    return {parent, path.filename().string()};
  }
  return {path, ""};
}

std::optional<NameMatch> match_name(std::string_view q, std::string_view c) {
  if (q.empty()) return NameMatch{MatchKind::Prefix, 0};
  if (c == q) return NameMatch{MatchKind::Exact, 100};
  if (ascii_iequals(c, q)) return NameMatch{MatchKind::ExactIgnoreCase, 90};
  if (c.starts_with(q)) return NameMatch{MatchKind::Prefix, 80};
  const std::u32string lc = full_lower_chars(c);
  const std::u32string lq = full_lower_chars(q);
  if (lc.starts_with(lq)) return NameMatch{MatchKind::Prefix, 70};
  auto found = subsequence_positions(lq, lc);
  if (!found) return std::nullopt;
  const float score = subsequence_score(*found, lc, U" -._");
  return NameMatch{MatchKind::Fuzzy, score};
}

std::optional<PathMatch> match_indexed_path(std::string_view query, const fs::path& root,
                                            std::string_view relative) {
  std::string display(relative);
  std::replace(display.begin(), display.end(), '\\', '/');
  auto match = match_name(query, display);
  if (!match) return std::nullopt;
  return PathMatch{match->score, match->kind, root / relative, std::move(display), false};
}

bool compare_completions(const CompletionItem& a, const CompletionItem& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.score != b.score) return a.score > b.score;
  if (a.is_dir != b.is_dir) return a.is_dir;
  // Lower-cased characters compare in code-point order, which is the byte order of UTF-8.
  return full_lower_chars(a.text) < full_lower_chars(b.text);
}

std::optional<std::vector<CompletionItem>> list_dir_matches(const fs::path& dir,
                                                            std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<CompletionItem> items;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = kelmora_common::utf8_lossy(it->path().filename().string());
    if (name.starts_with('.') && !prefix.starts_with('.')) continue;
    auto match = match_name(prefix, name);
    if (!match) continue;
    std::error_code type_ec;
    bool is_dir = !it->is_symlink(type_ec) && it->is_directory(type_ec);
    items.push_back({name, it->path().string(), std::nullopt, match->score, is_dir, match->kind});
  }
  return items;
}

std::optional<CompletionList> fs_completion_list(std::string_view text, const fs::path& cwd) {
  std::string_view t = trim_end(text);
  const bool cd_mode = t == "cd" || t.starts_with("cd ");
  std::size_t replace_start = 0;
  std::string fragment;
  if (cd_mode) {
    fragment = t.size() > 3 ? std::string(t.substr(3)) : "";
    replace_start = text == "cd" ? 2 : 3;
  } else {
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t len = 0;
      char32_t cp = decode_at(text, pos, &len);
      pos += len;
      if (kelmora_common::is_unicode_white_space(cp) || cp == U':' || cp == U'=')
        replace_start = pos;
    }
    fragment = std::string(text.substr(replace_start));
  }
  std::vector<CompletionItem> items;
  std::string title;
  if (!cd_mode) {
    auto [dir, prefix] = resolve_path_fragment(fragment, cwd);
    if (auto found = list_dir_matches(dir, prefix)) items = std::move(*found);
    title = dir.string();
  } else if (fragment == "." || fragment == ".." || fragment.starts_with('~') ||
             fragment.starts_with('/') || fragment.starts_with("./") ||
             fragment.starts_with("../")) {
    auto [dir, prefix] = resolve_path_fragment(fragment, cwd);
    add_dir_items(dir, prefix, items);
    title = dir.string();
  } else {
    auto slash = fragment.rfind('/');
    std::string dir_part = slash == std::string::npos ? "" : fragment.substr(0, slash + 1);
    std::string prefix = slash == std::string::npos ? fragment : fragment.substr(slash + 1);
    auto under = [&](const fs::path& base) { return dir_part.empty() ? base : base / dir_part; };
    std::vector<fs::path> dirs;
    bool cwd_added = false;
    const char* cdpath = std::getenv("CDPATH");
    if (cdpath && *cdpath && kelmora_common::is_valid_utf8(cdpath)) {
      std::string_view rest = cdpath;
      while (true) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (entry.empty() || entry == ".") {
          if (!cwd_added) dirs.push_back(under(cwd));
          cwd_added = true;
        } else {
          std::string base = expand_tilde(entry);
          dirs.push_back(under(base.starts_with('/') ? fs::path(base) : cwd / base));
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
    }
    if (!cwd_added) dirs.push_back(under(cwd));
    for (const auto& dir : dirs) add_dir_items(dir, prefix, items);
    title = dirs.front().string();
  }
  if (items.empty()) return std::nullopt;
  std::stable_sort(items.begin(), items.end(), compare_completions);
  return CompletionList{std::move(items), std::move(title), replace_start, text.size()};
}

std::string apply_fs_completion(std::string_view text, const CompletionList& list,
                                const CompletionItem& item, const QuoteWord& quote_word) {
  const std::size_t start = std::min(list.replace_start, text.size());
  const std::size_t end = std::clamp(list.replace_end, start, text.size());
  std::string_view head = text.substr(0, start);
  std::string_view tail = text.substr(end);
  std::string_view word = trim_unicode(text.substr(start, end - start));
  const auto slash = word.rfind('/');
  const std::string folder =
      slash != std::string_view::npos ? std::string(word.substr(0, slash + 1)) : std::string();
  std::string replacement;
  // What the user typed before the name stays as typed (a leading ~ still expands).
  if (quote_word && needs_quoting(item.text)) {
    replacement = folder + quote_word(item.text + (item.is_dir ? "/" : ""));
  } else {
    replacement = folder + escape_name(item.text) + (item.is_dir ? "/" : "");
  }
  if (slash == std::string_view::npos && word.empty() && !ends_with_unicode_space(head)) {
    replacement = " " + replacement;
  }
  return std::string(head) + replacement + std::string(tail);
}

}  // namespace kelmora::console
