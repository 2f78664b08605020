/*
 * Pins down the text rules between an input field and a shell: how commands and pastes become
 * bytes, and how a typed command is read back for its last argument or `cd` folder. The tests
 * compare returned values with literals and start no shell. They share no state, so their order
 * does not matter.
 */
#include "kelmora/terminal/view/input/shell_input.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

struct EncodeCase {
  const char* name;
  std::string text;
  std::string bytes;
};

TEST(ShellInputTest, SubmittedCommandsEraseTheLineAndEndEveryLineWithOneCr) {
  // A literal is split after \x15 when the text starts with a hex digit, because a hex escape
  // takes in every hex digit that follows: "\x15a" would be one escape, not Ctrl-U and an a.
  // "ls\n" yields two CRs, its own converted one plus the one that submits.
  const EncodeCase cases[] = {
      {"plain", "ls", "\x15ls\r"},
      {"empty", "", "\x15\r"},
      {"lf", "a\nb",
       "\x15"
       "a\rb\r"},
      {"crlf", "x\r\ny", "\x15x\ry\r"},
      {"lone cr", "x\ry", "\x15x\ry\r"},
      {"trailing lf", "ls\n", "\x15ls\r\r"},
      {"utf-8", "echo \xc3\xa9t\xc3\xa9",
       "\x15"
       "echo \xc3\xa9t\xc3\xa9\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_shell_command(c.text), c.bytes) << c.name;
}

// What a shell holds in its line at the next prompt from the keys a command was sent.
TEST(ShellInputTest, TheUnfinishedLineIsWhatFollowsTheLastLineEnd) {
  // Bytes without a line end extend the held text. Otherwise everything up to the last CR or LF
  // goes, so "x" plus "a\nb\rc" leaves "c".
  const struct {
    std::string held;
    std::string_view bytes;
    std::string line;
  } cases[] = {
      {"", "echo a", "echo a"},   {"echo", " a", "echo a"}, {"echo a", "\r", ""},
      {"ls", "\rpwd", "pwd"},     {"x", "a\nb\rc", "c"},    {"", "", ""},
      {"q", "\x1b[A", "q\x1b[A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unfinished_line(c.held, c.bytes), c.line) << c.held << " + " << c.bytes;
  }
}

TEST(ShellInputTest, PastesUseCrLineEndsAndBracketsOnlyWhenAsked) {
  EXPECT_EQ(encode_paste("a\r\nb", 0), "a\rb");
  EXPECT_EQ(encode_paste("a\r\nb", kBracketedPasteMode), "\x1b[200~a\rb\x1b[201~");
  EXPECT_EQ(encode_paste("one\ntwo\n", 0), "one\rtwo\r");
}

TEST(ShellInputTest, PastedControlsCannotEndTheBracketOrSendSequences) {
  // An embedded end-of-paste marker would let the rest run as typed commands.
  EXPECT_EQ(encode_paste("safe\x1b[201~rm -rf x\r", kBracketedPasteMode),
            "\x1b[200~safe[201~rm -rf x\r\x1b[201~");
  // The explicit length 7 is needed because a string built from the bare literal would stop at the
  // NUL. Tab survives; BEL, Ctrl-C and NUL are dropped.
  EXPECT_EQ(encode_paste(std::string("a\tb\x07\x03\x00"
                                     "c",
                                     7),
                         0),
            "a\tbc");
}

TEST(ShellInputTest, LastArgumentIsInsertedWithoutItsLeadingDashes) {
  EXPECT_EQ(last_argument_insertion("git push --force"), " force");
  EXPECT_EQ(last_argument_insertion("ls  -la  "), " la");
  EXPECT_EQ(last_argument_insertion("cp a.txt b.txt"), " b.txt");
  // A word of dashes only still counts as a word.
  EXPECT_EQ(last_argument_insertion("git diff --"), " ");
  EXPECT_EQ(last_argument_insertion("   "), std::nullopt);
}

TEST(ShellInputTest, CdVisitsFollowTheTargetAsWritten) {
  const std::filesystem::path cwd = "/work/project";
  EXPECT_EQ(cd_visit_path("cd ~/notes", cwd), std::filesystem::path("~/notes"));
  EXPECT_EQ(cd_visit_path("cd /etc ", cwd), std::filesystem::path("/etc"));
  EXPECT_EQ(cd_visit_path("cd src", cwd), cwd / "src");
  EXPECT_EQ(cd_visit_path("cd   ", cwd), std::nullopt);
  EXPECT_EQ(cd_visit_path("pushd src", cwd), std::nullopt);
  EXPECT_EQ(cd_visit_path("cdx src", cwd), std::nullopt);
}

TEST(ShellInputTest, InputTypeLockCyclesThroughThreeStates) {
  InputType type{true, false};
  // The unlocked {true, false} is only a way in: from {false, true} the cycle returns to {true,
  // true}, never to the start.
  const InputType expected[] = {{true, true}, {false, false}, {false, true}, {true, true}};
  for (const InputType& next : expected) {
    type = toggle_input_type_lock(type);
    EXPECT_EQ(type, next);
  }
}

TEST(ShellInputTest, SlashSwitchesMatchExactly) {
  EXPECT_EQ(slash_input_switch("/agent"), (InputType{true, true}));
  EXPECT_EQ(slash_input_switch("/shell"), (InputType{false, true}));
  for (const char* other : {"/agent ", "/Agent", " /shell", "/shells"}) {
    EXPECT_EQ(slash_input_switch(other), std::nullopt) << other;
  }
  EXPECT_EQ(input_placeholder(true).size(), 14u);
  EXPECT_EQ(input_placeholder(false), "Ask AI or run a command");
}

TEST(ShellInputTest, BackspaceDropsOneWholeCharacter) {
  // The euro sign is three bytes and the emoji below four; removing a single byte would leave
  // broken UTF-8.
  EXPECT_EQ(drop_last_character("ab\xe2\x82\xac"), "ab");
  EXPECT_EQ(drop_last_character("a\xf0\x9f\x98\x80"), "a");
  EXPECT_EQ(drop_last_character(""), "");
}

}  // namespace
}  // namespace kelmora::terminal::view
