#include "kelmora/terminal/view/input/dictation_merge.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

// Feeds live texts one after another to a merge that started on `start`, with the editor
// holding whatever the merge wrote last.
struct DictationRun {
  explicit DictationRun(std::string start) : editor(std::move(start)) { merge.start(editor); }
  const std::string& live(std::string_view text, bool force = false) {
    editor = merge_dictation_text(merge, editor, text, force);
    return editor;
  }
  DictationMerge merge;
  std::string editor;
};

TEST(DictationMerge, GrowingPhrasesExtendAndANewPhraseCommitsTheOld) {
  DictationRun run("make test");
  EXPECT_EQ(run.live("run the unit"), "make test run the unit");
  EXPECT_EQ(run.live("run the unit tests now"), "make test run the unit tests now");
  EXPECT_EQ(run.live("and push"), "make test run the unit tests now and push");
  // Only punctuation or case changed: the phrase is revised, not committed.
  EXPECT_EQ(run.live("And push."), "make test run the unit tests now And push.");
}

TEST(DictationMerge, JoinsWithOneSpaceOnlyWhereNeeded) {
  EXPECT_EQ(DictationRun("ls ").live("hello"), "ls hello");
  EXPECT_EQ(DictationRun("ls\n").live("hello"), "ls\nhello");
  EXPECT_EQ(DictationRun("").live("hello"), "hello");
  EXPECT_EQ(join_with_space("a\u3000", "b"), "a\u3000b");  // ideographic space is white space
  EXPECT_EQ(join_with_space("a", ""), "a");
  EXPECT_EQ(join_with_space("a", " b"), "a b");
}

TEST(DictationMerge, TheUsersEditBetweenLiveTextsStays) {
  DictationRun run("");
  run.live("open the file");
  run.editor = "open the file please";  // typed by the user
  EXPECT_EQ(run.live("open the file and save"), "open the file please and save");
}

// After a re-anchor the old live text is in the editor: a revision of its last word
// replaces that word instead of adding the revised word's tail.
TEST(DictationMerge, ARevisedWordReplacesTheOldOne) {
  struct RevisionCase {
    std::string first;
    std::string revised;
    std::string shown;
  };
  const RevisionCase cases[] = {
      {"run the unit", "run the unity", "note: run the unity"},
      {"run the units", "run the unit", "note: run the unit"},
      {"run the unit", "run the unit tests", "note: run the unit tests"},
      {"caf\u00e9 au", "caf\u00e9 au lait", "note: caf\u00e9 au lait"},
  };
  for (const RevisionCase& c : cases) {
    DictationRun run("note:");
    run.live(c.first);
    // The editor is handed back to the merge as the user left it: re-anchor.
    EXPECT_EQ(run.live(c.revised, true), c.shown) << c.first << " -> " << c.revised;
  }
  // The user changed the old word: the rest of the revised word is dropped.
  DictationRun run("");
  run.live("run the unit");
  run.editor = "run the UNIT";
  EXPECT_EQ(run.live("run the unity now"), "run the UNIT now");
}

TEST(DictationMerge, ATailStartsOnACharacterBoundary) {
  DictationRun run("");
  run.live("caf\u00e9");
  run.editor = "caf\u00e9!";
  // The shared prefix ends inside "é" of the new text: the tail starts at that character.
  EXPECT_EQ(run.live("caf\u00e8 noir"), "caf\u00e9! noir");
}

}  // namespace
}  // namespace kelmora::terminal::view
