/*
 * Completes file and folder names for the command line being typed. fs_completion_list finds the
 * last word, reads it as the shell would, then lists and ranks matching entries;
 * apply_fs_completion splices a chosen entry back in. Two scanners carry the quoting rules: one
 * reports byte positions in the line, the other a word's unquoted value and where its folder part
 * ends. Lines starting with `cd` take their own branch, which offers only folders and may search
 * CDPATH. The list holds byte offsets, so it fits only the text it was made from.
 */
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

// `text` from its first character that is not white space on.
std::string_view trim_start(std::string_view text) {
  // Relies on trim_unicode returning a view into the same buffer, so the pointer difference is the
  // number of leading bytes to drop. Trailing white space stays.
  const std::string_view trimmed = trim_unicode(text);
  return trimmed.empty() ? std::string_view()
                         : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The cast matters where char is signed: without it the bytes of non-ASCII characters would be
// negative and count as control characters.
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
      // Always two hex digits, so that a following digit of the name is not read as part of the
      // escape: byte 0x01 before `2` gives `\x012`.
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

// Tab and newline are absent because names holding control characters are caught by has_control
// before this set matters.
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

// Where the words of a command line lie as the shell reads them.
struct LineScan {
  std::size_t word_start = 0;   // just after the last blank (or separator) that ends a word
  std::size_t content_end = 0;  // just after the last byte that is not such a blank
};

// `more_separators`: ':' and '=' end a word as well, as before a path after an option.
LineScan scan_line(std::string_view text, QuoteRules rules, bool more_separators) {
  // Quotes keep blanks inside a word: `ls "a b` gives word_start 3 and content_end 7. Trailing
  // blanks move only word_start: `ls a ` gives 5 and 4, so word_start can lie beyond content_end.
  LineScan scan;
  char quote = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const char32_t cp = decode_at(text, pos, &len);
    pos += len;
    // Non-ASCII characters become '\0' rather than being cut to their low byte, which could pass
    // for syntax: U+0127 would turn into an apostrophe (0x27).
    const char c = cp < 0x80 ? static_cast<char>(cp) : '\0';
    // Steps over the whole character after a backslash, so an escaped blank or quote has no effect
    // on the scan. At the end of the text it does nothing.
    auto take_next = [&] {
      std::size_t next = 0;
      if (pos < text.size()) decode_at(text, pos, &next);
      pos += next;
    };
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else if (rules == QuoteRules::Fish && c == '\\' && pos < text.size() &&
                 (text[pos] == '\'' || text[pos] == '\\')) {
        take_next();
      }
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\') {
        take_next();
      }
    } else if (c == '\\') {
      take_next();
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (kelmora_common::is_unicode_white_space(cp) ||
               (more_separators && (c == ':' || c == '='))) {
      scan.word_start = pos;
      // A blank leaves content_end where it was, but ':' and '=' are content as well as
      // separators: `--out=src` gives word_start 6 and content_end 9.
      if (c != ':' && c != '=') continue;
    }
    scan.content_end = pos;
  }
  return scan;
}

// A typed word as the shell reads it.
struct TypedWord {
  std::string value;           // quotes taken away, escapes undone
  bool home = false;           // begins with a ~ the shell expands
  // Counts raw bytes, quotes and backslashes included, so it is no index into `value`. It is 0
  // when no '/' was seen.
  std::size_t folder_end = 0;  // bytes of the typed word up to and including its last '/'
  char folder_quote = 0;       // the quote still open at that '/'
};

// Goes byte by byte, which is enough because the bytes it tests never occur inside a multi-byte
// UTF-8 character. `"my dir"/fi` gives the value `my dir/fi`, folder_end 9 and no open quote; `"my
// dir/fi` gives the same value, folder_end 8 and an open double quote.
TypedWord read_typed_word(std::string_view raw, QuoteRules rules) {
  TypedWord w;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    const bool has_next = i + 1 < raw.size();
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
        continue;
      }
      if (rules == QuoteRules::Fish && c == '\\' && has_next &&
          (raw[i + 1] == '\'' || raw[i + 1] == '\\')) {
        w.value += raw[++i];
        continue;
      }
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
        continue;
      }
      // Inside double quotes a backslash vanishes only before these four characters; `"a\b"` keeps
      // its backslash.
      if (c == '\\' && has_next &&
          std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos) {
        w.value += raw[++i];
        continue;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      continue;
    } else if (c == '\\' && has_next) {
      w.value += raw[++i];
      // Only an unquoted, unescaped first byte counts, so `"~"` and `\~` stay literal names.
      continue;
    } else if (c == '~' && i == 0) {
      w.home = true;
    }
    w.value += c;
    if (c == '/') {
      w.folder_end = i + 1;
      w.folder_quote = quote;
    }
  }
  return w;
}

// Whether `name` can stand inside the open quote `quote` as it is.
bool fits_inside_quote(std::string_view name, char quote, QuoteRules rules) {
  if (has_control(name)) return false;
  if (quote == '\'') {
    // In single quotes a quote character cannot stand as it is, and Fish also treats some
    // backslashes there as escapes.
    return name.find('\'') == std::string_view::npos &&
           (rules != QuoteRules::Fish || name.find('\\') == std::string_view::npos);
  }
  // '!' is listed because history expansion can act inside double quotes.
  return name.find_first_of("\"\\$`!") == std::string_view::npos;
}

void add_dir_items(const fs::path& dir, std::string_view prefix, std::vector<CompletionItem>& out) {
  auto items = list_dir_matches(dir, prefix);
  if (!items) return;
  for (auto& item : *items) {
    if (!item.is_dir) continue;
    // The first folder to offer a name wins. Callers add folders in search order, so a name found
    // twice points to the earlier one.
    if (std::any_of(out.begin(), out.end(), [&](const auto& o) { return o.text == item.text; })) {
      continue;
    }
    out.push_back(std::move(item));
  }
}

}  // namespace

bool classify_cd_command(std::string_view text, QuoteRules rules) {
  const LineScan scan = scan_line(text, rules, false);
  const std::string_view t = text.substr(0, scan.content_end);
  if (t == "cd" || t.starts_with("cd ")) return true;
  // A blank after the last word means that word is finished, so it no longer counts as a path
  // being typed.
  if (text.empty() || scan.content_end < text.size()) return false;
  const std::string_view last = text.substr(scan.word_start);
  return last.starts_with('~') || read_typed_word(last, rules).value.find('/') != std::string::npos;
}

// Only `~` and `~/...` are expanded; a form such as `~name` comes back unchanged, as does
// everything when no home folder is known.
std::string expand_tilde(std::string_view text) {
  auto home = kelmora_common::paths::home_dir();
  if (home.empty()) return std::string(text);
  if (text == "~") return home.string();
  if (text.starts_with("~/")) return home.string() + "/" + std::string(text.substr(2));
  return std::string(text);
}

// Splits a fragment into the folder to list and the name prefix to match. With cwd `/w`, `src/ma`
// gives `/w/src` and `ma`, while `src/` gives `/w/src/` and an empty prefix, which matches every
// visible entry.
std::pair<fs::path, std::string> resolve_path_fragment(std::string_view fragment,
                                                       const fs::path& cwd, QuoteRules rules) {
  const TypedWord word = read_typed_word(fragment, rules);
  // Expansion hangs on `home`, not on the value, because a quoted `~` has the same value but names
  // a real entry.
  const std::string e = word.home ? expand_tilde(word.value) : word.value;
  fs::path path = e.starts_with('/') ? fs::path(e) : cwd / e;
  if (!word.value.empty() && !word.value.ends_with('/')) {
    fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path("/");
    return {parent, path.filename().string()};
  }
  return {path, ""};
}

// Tries the strictest match first. For the query `doc`, `doc` scores 100, `Doc` 90, `docs` 80 and
// `Docs` 70. `my-doc` is fuzzy and scores 36: 6 + 9 for the run, 4 for following '-', and 17 for
// starting at position 3.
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
  // Separators are unified only in the displayed text, so a query typed with '/' matches; the full
  // path is built from `relative` untouched.
  std::replace(display.begin(), display.end(), '\\', '/');
  auto match = match_name(query, display);
  if (!match) return std::nullopt;
  return PathMatch{match->score, match->kind, root / relative, std::move(display), false};
}

bool compare_completions(const CompletionItem& a, const CompletionItem& b) {
  // Kind comes before score, so scores rank only matches of the same kind. Names that differ in
  // case alone compare as equal and keep their order under the stable sort.
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.score != b.score) return a.score > b.score;
  if (a.is_dir != b.is_dir) return a.is_dir;
  // Lower-cased characters compare in code-point order, which is the byte order of UTF-8.
  return full_lower_chars(a.text) < full_lower_chars(b.text);
}

// No value means the folder could not be opened; an empty vector means nothing matched. An error
// partway ends the listing and keeps what was gathered.
std::optional<std::vector<CompletionItem>> list_dir_matches(const fs::path& dir,
                                                            std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<CompletionItem> items;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The lossy form is for matching and display; the item's path is taken from the entry itself.
    std::string name = kelmora_common::utf8_lossy(it->path().filename().string());
    if (name.starts_with('.') && !prefix.starts_with('.')) continue;
    auto match = match_name(prefix, name);
    if (!match) continue;
    std::error_code type_ec;
    // is_directory follows links, so is_symlink is asked first to keep a link to a folder from
    // counting as one. If the type cannot be read, the entry counts as no folder.
    bool is_dir = !it->is_symlink(type_ec) && it->is_directory(type_ec);
    items.push_back({name, it->path().string(), std::nullopt, match->score, is_dir, match->kind});
  }
  return items;
}

std::optional<CompletionList> fs_completion_list(std::string_view text, const fs::path& cwd,
                                                 QuoteRules rules) {
  const LineScan scan = scan_line(text, rules, true);
  const std::string_view t = text.substr(0, scan.content_end);
  const bool cd_mode = t == "cd" || t.starts_with("cd ");
  std::size_t replace_start = 0;
  std::string fragment;
  if (cd_mode) {
    // The size test is needed because substr(3) throws on a bare `cd`.
    fragment = t.size() > 3 ? std::string(t.substr(3)) : "";
    // For a bare `cd` the replacement starts right behind the command, and apply_fs_completion
    // then supplies the missing space.
    replace_start = text == "cd" ? 2 : 3;
  } else {
    replace_start = scan.word_start;
    fragment = std::string(text.substr(replace_start));
  }
  std::vector<CompletionItem> items;
  std::string title;
  if (!cd_mode) {
    auto [dir, prefix] = resolve_path_fragment(fragment, cwd, rules);
    if (auto found = list_dir_matches(dir, prefix)) items = std::move(*found);
    title = dir.string();
  } else if (const TypedWord typed = read_typed_word(fragment, rules);
             typed.value == "." || typed.value == ".." || typed.home ||
             typed.value.starts_with('/') || typed.value.starts_with("./") ||
             typed.value.starts_with("../")) {
    auto [dir, prefix] = resolve_path_fragment(fragment, cwd, rules);
    add_dir_items(dir, prefix, items);
    title = dir.string();
  } else {
    fragment = typed.value;
    auto slash = fragment.rfind('/');
    std::string dir_part = slash == std::string::npos ? "" : fragment.substr(0, slash + 1);
    std::string prefix = slash == std::string::npos ? fragment : fragment.substr(slash + 1);
    // Joining an empty part would leave a trailing '/' on the path, which would show in the title.
    auto under = [&](const fs::path& base) { return dir_part.empty() ? base : base / dir_part; };
    std::vector<fs::path> dirs;
    bool cwd_added = false;
    const char* cdpath = std::getenv("CDPATH");
    // With CDPATH unset, empty or not valid UTF-8, only cwd is searched.
    if (cdpath && *cdpath && kelmora_common::is_valid_utf8(cdpath)) {
      std::string_view rest = cdpath;
      while (true) {
        auto colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        // An empty entry stands for cwd, as does `.`, and cwd is searched once at most. `:/srv`
        // searches cwd, then `/srv`; `/srv` alone searches cwd last.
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
    // At least cwd is in `dirs` by now, so front() exists.
    title = dirs.front().string();
  }
  if (items.empty()) return std::nullopt;
  std::stable_sort(items.begin(), items.end(), compare_completions);
  return CompletionList{std::move(items), std::move(title), replace_start, text.size()};
}

std::string apply_fs_completion(std::string_view text, const CompletionList& list,
                                const CompletionItem& item, const QuoteWord& quote_word,
                                QuoteRules rules) {
  // The start is bounded first because std::clamp needs its lower limit not to exceed its upper
  // one.
  const std::size_t start = std::min(list.replace_start, text.size());
  const std::size_t end = std::clamp(list.replace_end, start, text.size());
  std::string_view head = text.substr(0, start);
  std::string_view tail = text.substr(end);
  std::string_view word = text.substr(start, end - start);
  word = word.substr(0, scan_line(word, rules, false).content_end);
  // In `cd` mode the replaced part starts at 3 and may begin with extra blanks; dropping them
  // turns `cd   sr` into `cd src/`.
  word = trim_start(word);
  const TypedWord typed = read_typed_word(word, rules);
  // What the user typed before the name stays as typed (a leading ~ still expands).
  const std::string folder(word.substr(0, typed.folder_end));
  const std::string slash = item.is_dir ? "/" : "";
  const char open = typed.folder_quote;
  std::string replacement;
  if (open != 0 && fits_inside_quote(item.text, open, rules)) {
    // The quote is closed after the name and the slash follows it: `"my dir/su` becomes `"my
    // dir/sub"/`.
    replacement = folder + item.text + open + slash;
  } else {
    // A quote left open before the name is closed there; the name follows in the
    // shell's own form.
    replacement = open != 0 ? folder + open : folder;
    // quote_word may be unset; escape_name then does the quoting.
    if (quote_word && needs_quoting(item.text)) {
      replacement += quote_word(item.text) + slash;
    } else {
      replacement += escape_name(item.text) + slash;
    }
  }
  if (typed.folder_end == 0 && word.empty() && !ends_with_unicode_space(head)) {
    replacement = " " + replacement;
  }
  return std::string(head) + replacement + std::string(tail);
}

}  // namespace kelmora::console
