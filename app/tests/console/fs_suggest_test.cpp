#include "console/fs_suggest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "completion_texts.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::console {
namespace {

namespace fs = std::filesystem;

class FsSuggest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = home_.root() / "work";
    for (const char* dir : {"src", "src-old", "My Docs", ".git", "project"}) {
      fs::create_directories(cwd_ / dir);
    }
    for (const char* file : {"Src.txt", "a&b.txt", "line\nbreak", "tab\tname"}) {
      std::ofstream(cwd_ / file) << "x";
    }
    fs::create_directories(home_.home() / "src" / "proto");
    std::ofstream(home_.home() / "Notes.md") << "x";
    unsetenv("CDPATH");
  }
  void TearDown() override { unsetenv("CDPATH"); }

  std::string accept(std::string_view text, std::string_view name, const QuoteWord& quote = {}) {
    auto list = fs_completion_list(text, cwd_);
    if (!list) return "<no list>";
    for (const auto& item : list->items) {
      if (item.text == name) return apply_fs_completion(text, *list, item, quote);
    }
    return "<not offered>";
  }

  kelmora_common::testing::TempHome home_;
  fs::path cwd_;
};

TEST_F(FsSuggest, ClassifiesPathContexts) {
  for (const char* yes : {"cd", "cd  ", "cd foo bar", "ls ./sr", "cat ~", "vim src/ma"}) {
    EXPECT_TRUE(classify_cd_command(yes)) << yes;
  }
  for (const char* no : {"ls src", "git ", ""}) EXPECT_FALSE(classify_cd_command(no)) << no;
}

TEST_F(FsSuggest, RanksAndListsEntries) {
  EXPECT_EQ(item_texts(fs_completion_list("ls sr", cwd_)),
            (std::vector<std::string>{"src", "src-old", "Src.txt"}));
  EXPECT_EQ(item_texts(fs_completion_list("ls src", cwd_)).front(), "src");
  auto cd = fs_completion_list("cd ", cwd_);
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->replace_start, 3u);
  EXPECT_EQ(cd->title, cwd_.string());
  EXPECT_EQ(item_texts(cd), (std::vector<std::string>{"My Docs", "project", "src", "src-old"}));
  EXPECT_EQ(fs_completion_list("cd", cwd_)->replace_start, 2u);
  auto hidden = item_texts(fs_completion_list("ls ", cwd_));
  EXPECT_EQ(std::count(hidden.begin(), hidden.end(), ".git"), 0);
  EXPECT_EQ(item_texts(fs_completion_list("ls .g", cwd_)), (std::vector<std::string>{".git"}));

  const struct {
    const char* q;
    const char* c;
    MatchKind kind;
    float score;
  } cases[] = {
      {"src", "src", MatchKind::Exact, 100},   {"SRC", "src", MatchKind::ExactIgnoreCase, 90},
      {"sr", "src", MatchKind::Prefix, 80},    {"sr", "Src.txt", MatchKind::Prefix, 70},
      {"fb", "foo_bar", MatchKind::Fuzzy, 29}, {"fb", "fab", MatchKind::Fuzzy, 25},
      {"fb", "afbx", MatchKind::Fuzzy, 25},    {"abc", "xxabc", MatchKind::Fuzzy, 33},
      {"abc", "a_b_c", MatchKind::Fuzzy, 33},
  };
  for (const auto& c : cases) {
    auto m = match_name(c.q, c.c);
    ASSERT_TRUE(m) << c.q << " " << c.c;
    EXPECT_EQ(m->kind, c.kind) << c.q << " " << c.c;
    EXPECT_FLOAT_EQ(m->score, c.score) << c.q << " " << c.c;
  }
  EXPECT_FALSE(match_name("zz", "src"));
  // Lower-cased in full: İ is i and a combining dot.
  const auto dotted = match_name("i\u0307", "\u0130x");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->kind, MatchKind::Prefix);
  EXPECT_FLOAT_EQ(dotted->score, 70);
  // Equal ranks fall back to the names in lower case, beyond ASCII too.
  const CompletionItem lower_a{"\u00e9a", "", std::nullopt, 80, false, MatchKind::Prefix};
  const CompletionItem upper_b{"\u00c9b", "", std::nullopt, 80, false, MatchKind::Prefix};
  EXPECT_TRUE(compare_completions(lower_a, upper_b));
  EXPECT_FALSE(compare_completions(upper_b, lower_a));
}

TEST(IndexedPathMatch, MatchesTheDisplayedRelativePathUnderTheRoot) {
  const fs::path root = "/repo";
  // The whole relative path is the candidate, so a leading folder counts.
  auto exact = match_indexed_path("src/main.rs", root, "src/main.rs");
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, (PathMatch{100, MatchKind::Exact, "/repo/src/main.rs", "src/main.rs", false}));
  auto prefix = match_indexed_path("SRC", root, "src/main.rs");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->kind, MatchKind::Prefix);
  EXPECT_FLOAT_EQ(prefix->score, 70);
  // Separators written the other way are shown, and matched, as "/".
  auto windows = match_indexed_path("src/ma", root, "src\\main.rs");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->display, "src/main.rs");
  EXPECT_EQ(windows->kind, MatchKind::Prefix);
  EXPECT_FLOAT_EQ(windows->score, 80);
  EXPECT_FALSE(match_indexed_path("zz", root, "src/main.rs"));
}

TEST_F(FsSuggest, AcceptingEscapesNames) {
  EXPECT_EQ(accept("cd", "src"), "cd src/");
  EXPECT_EQ(accept("cd My", "My Docs"), "cd My\\ Docs/");
  EXPECT_EQ(accept("cat ./a", "a&b.txt"), "cat ./a\\&b.txt");
  EXPECT_EQ(accept("cat ~/No", "Notes.md"), "cat ~/Notes.md");
  EXPECT_EQ(accept("cat lin", "line\nbreak"), "cat $'line\\nbreak'");
  EXPECT_EQ(accept("cat ta", "tab\tname"), "cat $'tab\\tname'");
  // A typed word is read as the shell reads it: an escaped blank is a blank, an escaped
  // tilde a tilde.
  EXPECT_EQ(accept("cd My\\ Do", "My Docs"), "cd My\\ Docs/");
  EXPECT_EQ(resolve_path_fragment("a\\~b", cwd_).second, "a~b");
}

// The next Tab inside a folder whose name has blanks: the word is read back however the
// user or the completer wrote it (escaped, quoted, still inside an open quote), and the
// accepted name keeps that form.
TEST_F(FsSuggest, CompletesInsideFoldersWithBlanks) {
  fs::create_directories(cwd_ / "My Docs" / "sub dir");
  std::ofstream(cwd_ / "My Docs" / "readme.txt") << "x";
  std::ofstream(cwd_ / "My Docs" / "a\"b") << "x";
  fs::create_directories(home_.home() / "my project files");
  std::ofstream(home_.home() / "my project files" / "prog.py") << "x";
  fs::create_directories(cwd_ / "it's");
  std::ofstream(cwd_ / "it's" / "inner.txt") << "x";
  const QuoteWord fish_quote = [](std::string_view word) { return "'" + std::string(word) + "'"; };
  const struct {
    const char* text;
    const char* name;
    const char* want;
    QuoteRules rules = QuoteRules::Posix;
    bool fish = false;
  } cases[] = {
      {"ls My\\ Docs/r", "readme.txt", "ls My\\ Docs/readme.txt"},
      {"ls My\\ Docs/", "sub dir", "ls My\\ Docs/sub\\ dir/"},
      {"cd My\\ Docs/s", "sub dir", "cd My\\ Docs/sub\\ dir/"},
      {"ls ~/my\\ project\\ files/", "prog.py", "ls ~/my\\ project\\ files/prog.py"},
      {"python3 ~/my\\ project\\ files/pr", "prog.py", "python3 ~/my\\ project\\ files/prog.py"},
      {"ls \"My Docs/r", "readme.txt", "ls \"My Docs/readme.txt\""},
      {"ls \"My Docs/s", "sub dir", "ls \"My Docs/sub dir\"/"},
      {"cd \"My Docs/s", "sub dir", "cd \"My Docs/sub dir\"/"},
      {"ls 'My Docs'/r", "readme.txt", "ls 'My Docs'/readme.txt"},
      {"ls 'My Docs/r", "readme.txt", "ls 'My Docs/readme.txt'"},
      // A name that cannot stand inside the open quote closes it first.
      {"ls \"My Docs/a", "a\"b", "ls \"My Docs/\"a\\\"b"},
      // fish: a folder's closing quote before its "/", so that what is typed next is read
      // outside the quotes as the next name.
      {"cd My", "My Docs", "cd 'My Docs'/", QuoteRules::Fish, true},
      {"ls ~/my", "my project files", "ls ~/'my project files'/", QuoteRules::Fish, true},
      {"ls ~/'my project files'/", "prog.py", "ls ~/'my project files'/prog.py", QuoteRules::Fish,
       true},
      {"cd 'My Docs'/s", "sub dir", "cd 'My Docs'/'sub dir'/", QuoteRules::Fish, true},
      {"ls 'it\\'s'/", "inner.txt", "ls 'it\\'s'/inner.txt", QuoteRules::Fish, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(classify_cd_command(c.text, c.rules));
    const auto list = fs_completion_list(c.text, cwd_, c.rules);
    ASSERT_TRUE(list);
    const auto found = std::ranges::find(list->items, std::string(c.name), &CompletionItem::text);
    ASSERT_NE(found, list->items.end())
        << "offered: " << ::testing::PrintToString(item_texts(list));
    EXPECT_EQ(
        apply_fs_completion(c.text, *list, *found, c.fish ? fish_quote : QuoteWord{}, c.rules),
        c.want);
  }
  // A quoted or escaped tilde is a name, not the home folder.
  EXPECT_TRUE(fs_completion_list("cat ~/No", cwd_));
  EXPECT_FALSE(fs_completion_list("cat \"~/No", cwd_));
  EXPECT_FALSE(fs_completion_list("cat \\~/No", cwd_));
  // A blank the shell ends the word at is not part of it; an escaped one is.
  EXPECT_FALSE(classify_cd_command("ls My\\ Docs/ "));
  EXPECT_TRUE(classify_cd_command("cat ~/my\\ "));
}

// A shell that reads no backslash escapes gets a name that needs quoting as one quoted
// word of its own; names without specials, and what the user typed, stay as they are.
TEST_F(FsSuggest, AShellsOwnQuotingTakesNamesThatNeedIt) {
  fs::create_directories(cwd_ / "$(id)");
  const QuoteWord quote = [](std::string_view word) { return "<" + std::string(word) + ">"; };
  const auto accept_quoted = [&](std::string_view text, std::string_view name) {
    return accept(text, name, quote);
  };
  EXPECT_EQ(accept_quoted("cd $", "$(id)"), "cd <$(id)>/");
  EXPECT_EQ(accept_quoted("cd ./$", "$(id)"), "cd ./<$(id)>/");
  EXPECT_EQ(accept_quoted("cd My", "My Docs"), "cd <My Docs>/");
  EXPECT_EQ(accept_quoted("cat lin", "line\nbreak"), "cat <line\nbreak>");
  EXPECT_EQ(accept_quoted("cd sr", "src"), "cd src/");
  EXPECT_EQ(accept_quoted("cat ~/No", "Notes.md"), "cat ~/Notes.md");
  EXPECT_EQ(accept_quoted("cd", "src"), "cd src/");
}

TEST_F(FsSuggest, CdSearchesCdpath) {
  setenv("CDPATH", ".:~/src", 1);
  EXPECT_EQ(item_texts(fs_completion_list("cd pro", cwd_)),
            (std::vector<std::string>{"project", "proto"}));
}

TEST_F(FsSuggest, ADirectoryReadKeepsPathsScoresAndLinksAsFiles) {
  fs::create_directory_symlink(cwd_ / "src", cwd_ / "linked");
  auto items = list_dir_matches(cwd_, "sr");
  ASSERT_TRUE(items);
  auto find = [](const std::vector<CompletionItem>& list, std::string_view text) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const CompletionItem& i) { return i.text == text; });
    return it == list.end() ? nullptr : &*it;
  };
  const auto* src = find(*items, "src");
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->value, (cwd_ / "src").string());
  EXPECT_TRUE(src->is_dir);
  EXPECT_FALSE(src->description);
  EXPECT_EQ(find(*items, "project"), nullptr);
  // A link to a directory is offered, but not as a directory.
  auto links = list_dir_matches(cwd_, "lin");
  ASSERT_TRUE(links);
  const auto* link = find(*links, "linked");
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->is_dir);
  // The matcher's kind and score are kept: an exact name ranks above a prefix.
  auto exact = list_dir_matches(cwd_, "src");
  ASSERT_TRUE(exact);
  const auto* whole = find(*exact, "src");
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(whole->kind, src->kind);
  EXPECT_GT(whole->score, src->score);
}

}  // namespace
}  // namespace kelmora::console
