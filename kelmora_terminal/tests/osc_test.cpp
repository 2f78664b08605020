/*
 * Checks which events operating system commands queue, how shell reports are authenticated by a
 * token, and where parsing pauses. The table feeds one command to a terminal whose token is "tok"
 * and compares the whole event list, so an empty list means the command is ignored. Shell reports
 * arrive as OSC 7979 with the token as the first field; refused ones queue nothing and are
 * counted. The last two tests hand over the input in a loop, passing on whatever
 * process_until_shell_report has not yet consumed.
 */
#include <gtest/gtest.h>

#include "kelmora_terminal/terminal.hpp"
#include "term_helpers.hpp"

namespace kelmora_terminal {
namespace {

using testing::feed;
using namespace std::string_literals;

struct OscCase {
  const char* name;
  std::string body;
  std::vector<TerminalEvent> events;
};

void PrintTo(const OscCase& c, std::ostream* os) {
  *os << c.name;
}

class Osc : public ::testing::TestWithParam<OscCase> {};

TEST_P(Osc, QueuesEvents) {
  Terminal term(2, 10, 0);
  term.set_shell_report_token("tok");
  feed(term, "\x1b]" + GetParam().body + "\x1b\\");
  EXPECT_EQ(term.take_events(), GetParam().events);
}

// A mark or hook sits two variants deep, inside its event, which is itself one alternative of
// TerminalEvent. These helpers add both layers.
TerminalEvent mark(PromptMark m) {
  return event::PromptMark{std::move(m)};
}
TerminalEvent hook(ShellHookEvent h) {
  return event::ShellHook{std::move(h)};
}

// Rules the cases pin down: an invalid byte in a title becomes U+FFFD (EF BF BD), while
// passthrough keeps raw bytes. An exit code that is empty, not a number or too large (3000000000
// is above 2147483647) leaves a 133;D mark without a code, but an empty code makes a precmd report
// invalid. The directory is everything after the code, so its semicolons survive. Commands and
// directories turn CR LF into LF; titles drop line breaks and tabs. The token must match in full,
// neither a prefix nor a longer word.
INSTANTIATE_TEST_SUITE_P(
    Terminal, Osc,
    ::testing::Values(
        OscCase{"title_without_text", "0", {event::Title{""}}},
        OscCase{"title_2", "2;vim notes.txt", {event::Title{"vim notes.txt"}}},
        OscCase{"title_utf8", "2;caf\xC3\xA9", {event::Title{"café"}}},
        OscCase{"title_invalid_byte",
                "2;a\xFF"
                "b",
                {event::Title{"a\xEF\xBF\xBD"
                              "b"}}},
        OscCase{"number_compared_exactly", "02;x", {}}, OscCase{"osc_1_ignored", "1;x", {}},
        OscCase{"osc_52_ignored", "52;c;aGk=", {}},
        OscCase{"link_with_id", "8;id=x:foo=1;http://a", {event::Hyperlink{"x", "http://a"}}},
        OscCase{"link_id_later_item", "8;foo=1:id=y;http://a", {event::Hyperlink{"y", "http://a"}}},
        OscCase{"link_empty_id", "8;id=;t", {event::Hyperlink{"", "t"}}},
        OscCase{"link_end", "8;;", {event::Hyperlink{}}},
        OscCase{"link_bare_8_ends", "8", {event::Hyperlink{}}},
        OscCase{"color_query_fg", "10;?", {event::ColorQuery{10}}},
        OscCase{"color_query_bg", "11;?", {event::ColorQuery{11}}},
        OscCase{"color_set_ignored", "10;rgb:ff/ff/ff", {}},
        OscCase{"color_bare_ignored", "10", {}},
        OscCase{"prompt_start", "133;A", {mark(PromptStart{})}},
        OscCase{"prompt_start_spaced", "133; A", {mark(PromptStart{})}},
        OscCase{"prompt_start_options", "133;A;aid=5", {mark(PromptStart{})}},
        OscCase{"command_start", "133;B", {mark(CommandStart{})}},
        OscCase{"command_executed", "133;C", {mark(CommandExecuted{})}},
        OscCase{"finished_code", "133;D;127", {mark(CommandFinished{127})}},
        OscCase{"finished_negative", "133;D; -2 ", {mark(CommandFinished{-2})}},
        OscCase{"finished_bare", "133;D", {mark(CommandFinished{})}},
        OscCase{"finished_empty", "133;D;", {mark(CommandFinished{})}},
        OscCase{"finished_text", "133;D;x", {mark(CommandFinished{})}},
        OscCase{"finished_overflow", "133;D;3000000000", {mark(CommandFinished{})}},
        OscCase{"two_letter_mark", "133;AB", {}}, OscCase{"unknown_mark", "133;Z", {}},
        OscCase{"property", "133;P;k=v=w", {mark(PromptProperty{"k", "v=w"})}},
        OscCase{"property_trimmed", "133;P; k = v ", {mark(PromptProperty{"k", "v"})}},
        OscCase{"property_without_value", "133;P;k", {mark(PromptProperty{"k", ""})}},
        OscCase{"property_without_key", "133;P;=v", {}},
        OscCase{"precmd", "7979;tok;precmd;0;C:\\dir;x", {hook(ShellHookPrecmd{0, "C:\\dir;x"})}},
        OscCase{
            "precmd_spaced_code", "7979;tok;precmd; 5 ;/tmp", {hook(ShellHookPrecmd{5, "/tmp"})}},
        OscCase{"precmd_no_cwd", "7979;tok;precmd;1", {hook(ShellHookPrecmd{1, ""})}},
        OscCase{"precmd_empty_code", "7979;tok;precmd;;/tmp", {}},
        OscCase{"precmd_bare", "7979;tok;precmd", {}},
        OscCase{"preexec", "7979;tok;preexec;  ls -la  ", {hook(ShellHookPreexec{"ls -la"})}},
        OscCase{"clear", "7979;tok;clear", {hook(ShellHookClear{})}},
        OscCase{"typeahead_kept_as_typed",
                "7979;tok;typeahead; echo a;b  ",
                {hook(ShellHookTypeahead{" echo a;b  "})}},
        OscCase{"typeahead_empty", "7979;tok;typeahead;", {hook(ShellHookTypeahead{""})}},
        OscCase{"preexec_multi_line",
                "7979;tok;preexec;for i in 1 2\r\ndo\techo $i\r\ndone\r\n",
                {hook(ShellHookPreexec{"for i in 1 2\ndo\techo $i\ndone"})}},
        OscCase{"precmd_cwd_with_line_break",
                "7979;tok;precmd;0;/tmp/a\r\nb",
                {hook(ShellHookPrecmd{0, "/tmp/a\nb"})}},
        OscCase{"title_drops_line_breaks", "2;a\r\nb\tc", {event::Title{"abc"}}},
        OscCase{"hook_word_is_case_sensitive", "7979;tok;Clear", {}},
        OscCase{"hook_word_untrimmed", "7979;tok; clear", {}},
        OscCase{"hook_wrong_token", "7979;tak;clear", {}},
        OscCase{"hook_token_prefix", "7979;to;clear", {}},
        OscCase{"hook_token_longer", "7979;toke;clear", {}},
        OscCase{"hook_without_token", "7979;clear", {}}, OscCase{"hook_token_only", "7979;tok", {}},
        OscCase{"iterm_passthrough",
                "1337;SetUserVar=a=b",
                {event::Passthrough{"1337;SetUserVar=a=b"}}},
        OscCase{"iterm_raw_bytes", "1337;\xFF", {event::Passthrough{"1337;\xFF"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Osc, LinkIdsCountOpenedLinks) {
  Terminal term(2, 20, 0);
  // Cells store the number of the link open when they were written, 0 for none. Closing a link
  // uses up no number, and opening "a" again gives 3 rather than 1, so links are numbered by
  // opening, not by address.
  feed(term, "\x1b]8;;a\x07x\x1b]8;;b\x07y\x1b]8;;\x07z\x1b]8;id=q;a\x07w");
  const Row& row = term.active().row(0);
  EXPECT_EQ(row.link_id(0), 1u);
  EXPECT_EQ(row.link_id(1), 2u);
  EXPECT_EQ(row.link_id(2), 0u);
  EXPECT_EQ(row.link_id(3), 3u);
  // The next link opened takes the next id.
  feed(term, "\x1b]8;;c\x07v");
  EXPECT_EQ(term.active().row(0).link_id(4), 4u);
}

// Ways of writing a shell report that the parser still dispatches as OSC 7979: each must
// meet the token check, so none without the token queues anything.
TEST(Osc, ForgedShellReportsAreRefusedHoweverWritten) {
  // The s suffix keeps the embedded NUL bytes, where a plain literal would end at the first one.
  // One literal is split after \x00 so that the digits 79 do not join the escape.
  const std::vector<std::string> forged = {
      "\x1b]7979;precmd;0;/forged\x1b\\"s,
      "\x1b\x00]7979;precmd;0;/forged\x1b\\"s,
      "\x1b\x0d]7979;precmd;0;/forged\x07"s,
      "\x1b\x18\x1b]7979;preexec;rm -rf /\x07"s,
      "\x1b]79\x00"
      "79;precmd;0;/forged\x07"s,
      "\x1b]79\r79;precmd;0;/forged\x07"s,
      "\x1b]7979\x00;precmd;0;/forged\x07"s,
      "\x1b]7979;\x00precmd;0;/forged\x07"s,
      "\x1b]7979;wrong-token;precmd;0;/forged\x07"s,
      "\x1b\x1b]7979;clear\x1b\\"s,
  };
  for (const std::string& bytes : forged) {
    Terminal term(2, 20, 0);
    term.set_shell_report_token("tok");
    feed(term, bytes);
    for (const TerminalEvent& e : term.take_events()) {
      EXPECT_FALSE(std::holds_alternative<event::ShellHook>(e))
          << "case " << (&bytes - forged.data());
    }
    // The count proves that the parser did dispatch the bytes as a shell report. Without it, a
    // case whose sequence was simply not recognised would pass too.
    EXPECT_EQ(term.rejected_shell_reports(), 1u) << "case " << (&bytes - forged.data());
  }
}

TEST(Osc, TerminalWithoutTokenRefusesEveryShellReport) {
  Terminal term(2, 20, 0);
  // The first report has an empty token field, which must not pass as equal to a token that was
  // never set.
  feed(term, "\x1b]7979;;clear\x07\x1b]7979;clear\x07");
  EXPECT_TRUE(term.take_events().empty());
  EXPECT_EQ(term.rejected_shell_reports(), 2u);
}

// The owner acts on a report before what follows it is parsed: parsing stops right after
// the report's last byte, whichever terminator it has, and the rest parses on as usual.
TEST(Osc, ParsingPausesAfterEachAcceptedShellReport) {
  for (const std::string_view end : {"\x1b\\", "\x07"}) {
    Terminal term(2, 40, 0);
    term.set_shell_report_token("tok");
    const std::string report = "ab\x1b]7979;tok;preexec;ls" + std::string(end);
    const std::string forged = "\x1b]7979;bad;clear\x07";
    const std::string input = report + forged + "cd" + report + "ef";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    std::span<const std::uint8_t> rest(bytes, input.size());
    std::vector<std::size_t> stops;
    // With BEL as the end, report is 24 bytes and forged 17. The first call stops after 24; the
    // second runs through the refused report, "cd" and the next accepted one, 17 + 2 + 24 = 43;
    // the third takes the last 2. Each call must consume something, or this loop would not end.
    while (!rest.empty()) {
      const std::size_t n = term.process_until_shell_report(rest);
      ASSERT_GT(n, 0u);
      stops.push_back(n);
      rest = rest.subspan(n);
    }
    EXPECT_EQ(stops,
              (std::vector<std::size_t>{report.size(), forged.size() + 2 + report.size(), 2}));
    EXPECT_EQ(testing::row_text(term.active().row(0)), "abcdabef");
  }
}

// Output can be parsed in pieces of bounded work: a few bytes of counted controls cost a
// whole screen, and each piece stops soon after its limit, the screen ending as if the
// output had been parsed in one go.
TEST(Osc, ParsingPausesOnceTheWorkLimitIsSpent) {
  // Each round repeats the x 65535 times and scrolls by 65535 lines, so about twenty bytes of
  // input ask for far more work than their length suggests.
  std::string input;
  for (int i = 0; i < 50; ++i) input += "row " + std::to_string(i) + " x\x1b[65535b\x1b[65535S";
  input += "end";
  Terminal whole(20, 40, 100);
  feed(whole, input);
  Terminal pieces(20, 40, 100);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  std::span<const std::uint8_t> rest(bytes, input.size());
  std::size_t calls = 0;
  while (!rest.empty()) {
    // The counter runs on over calls, so the cost of one piece is the difference. The screen has
    // 20 * 40 = 800 cells, which puts the bound at 1000 + 1600 = 2600.
    const std::size_t before = pieces.work_done();
    const std::size_t n = pieces.process_until_shell_report(rest, 1000);
    ASSERT_GT(n, 0u);
    // One control past the limit at most: a screenful here.
    EXPECT_LE(pieces.work_done() - before, 1000u + 2 * 20 * 40);
    rest = rest.subspan(n);
    ++calls;
  }
  // The input holds no shell report, so a parser that ignored the limit would finish in one call.
  EXPECT_GT(calls, 50u);
  EXPECT_EQ(testing::screen_text(pieces.active()), testing::screen_text(whole.active()));
}

}  // namespace
}  // namespace kelmora_terminal
