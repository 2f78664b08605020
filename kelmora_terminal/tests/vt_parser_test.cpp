/*
 * Feeds text and escape sequences to VtParser and compares the calls it makes on a performer with
 * the expected ones. Recorder stands in for the performer and turns calls into strings, so
 * comparing two vectors checks kind, order and arguments at once. The table cases run twice
 * against the same expected list, first as one span and then one byte per advance call. Parser
 * state has to survive between those calls, so such tests keep one parser and one recorder for the
 * whole input. The later tests cover parameter and string limits, and printable runs broken at
 * varying offsets.
 */
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

#include "vt_parser_impl.hpp"

namespace kelmora_terminal {
namespace {

// Writes every performer call as one line, printing runs split into single characters so
// that recordings do not depend on how the input was cut.
struct Recorder {
  std::vector<std::string> calls;

  void print(char32_t c) {
    calls.push_back(fmt::format("print {:X}", static_cast<std::uint32_t>(c)));
  }
  void print_ascii(std::span<const std::uint8_t> text) {
    for (std::uint8_t b : text) print(b);
  }
  void execute(std::uint8_t b) { calls.push_back(fmt::format("exec {:X}", b)); }
  void esc_dispatch(std::span<const std::uint8_t> inter, std::uint8_t final_byte) {
    // With no intermediates the first field is empty, which leaves two spaces in the record, as in
    // "esc  7".
    calls.push_back(fmt::format("esc {} {}", std::string(inter.begin(), inter.end()),
                                static_cast<char>(final_byte)));
  }
  // Sub-parameters (after a colon) are written with a leading colon.
  void csi_dispatch(std::span<const std::uint16_t> params, std::uint32_t sub_params,
                    bool has_marker, std::uint8_t marker, std::span<const std::uint8_t> inter,
                    std::uint8_t final_byte) {
    std::string p;
    // Bit i of sub_params belongs to params[i]. For 38:2:1:2:3 bits 1 to 4 are set, giving
    // "38,:2,:1,:2,:3,". The shift is defined only for i below 32, which the parser's limit of 32
    // parameters ensures.
    for (std::size_t i = 0; i < params.size(); ++i) {
      p += fmt::format("{}{},", (sub_params >> i) & 1u ? ":" : "", params[i]);
    }
    std::string call = "csi";
    if (has_marker) call += fmt::format(" {}", static_cast<char>(marker));
    // The quotes keep a space intermediate visible, as in "csi ' ' [2,] q".
    if (!inter.empty()) call += fmt::format(" '{}'", std::string(inter.begin(), inter.end()));
    calls.push_back(fmt::format("{} [{}] {}", call, p, static_cast<char>(final_byte)));
  }
  void string_dispatch(StringKind kind, std::span<const std::uint8_t> body) {
    // Indexed by the enum value, so the order must match StringKind and a new kind needs an entry
    // here.
    const char* names[] = {"osc", "apc", "dcs", "ignored"};
    // The size is that of the whole body but only its first 12 bytes are shown, so a difference
    // further on goes unnoticed unless the length changes too.
    calls.push_back(fmt::format(
        "{} {}:{}", names[static_cast<int>(kind)], body.size(),
        std::string(body.begin(), body.begin() + std::min<std::size_t>(body.size(), 12))));
  }
};

// Starts from a fresh parser each time. Nothing marks the end of input, so an unfinished sequence
// shows only the calls made up to there.
std::vector<std::string> parse(std::string_view input) {
  VtParser parser;
  Recorder rec;
  parser.advance(rec, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return rec.calls;
}

using Calls = std::vector<std::string>;

struct Case {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Built from a plain literal in the table, so a NUL byte there would cut the input short.
  std::string input;
  Calls expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParserCases, RecordsCalls) {
  const Case& c = GetParam();
  EXPECT_EQ(parse(c.input), c.expected);
}

// Cutting the input at any byte must not change what the performer sees.
TEST_P(ParserCases, SameCallsWhenFedByteByByte) {
  const Case& c = GetParam();
  VtParser parser;
  Recorder rec;
  for (char ch : c.input) {
    const auto b = static_cast<std::uint8_t>(ch);
    // The span points at a local that is gone after this turn, so bytes needed later must be held
    // by the parser itself.
    parser.advance(rec, std::span(&b, 1));
  }
  EXPECT_EQ(rec.calls, c.expected);
}

// Several inputs end in an extra printable character: its "print 78" shows that an ignored or
// cancelled sequence ended where it should and that normal text resumed. Literals are split after
// some \x escapes because a following hex digit would join the escape: "\x7f" and "Ax" written
// together would read as \x7fA.
INSTANTIATE_TEST_SUITE_P(
    VtParser, ParserCases,
    ::testing::Values(
        Case{"euro", "\xE2\x82\xAC", {"print 20AC"}},
        Case{"broken_sequence_then_ascii", "\xE2(", {"print FFFD", "print 28"}},
        Case{"overlong_three_byte", "\xE0\x80\x80", {"print FFFD"}},
        Case{"surrogate", "\xED\xA0\x80", {"print FFFD"}},
        Case{"beyond_unicode", "\xF4\x90\x80\x80", {"print FFFD"}},
        Case{"lone_continuation_and_c1", "\x80\x9B", {"print FFFD", "print FFFD"}},
        Case{"four_byte", "\xF0\x9F\x98\x80", {"print 1F600"}},
        Case{"trailing_separator_adds_an_empty_parameter", "\x1b[5;H", {"csi [5,0,] H"}},
        Case{"leading_separator", "\x1b[;5H", {"csi [0,5,] H"}},
        Case{"colons_mark_sub_parameters", "\x1b[38:2:1:2:3m", {"csi [38,:2,:1,:2,:3,] m"}},
        Case{"empty_sub_parameter", "\x1b[1;38:2::255:0:0m", {"csi [1,38,:2,:0,:255,:0,:0,] m"}},
        Case{"semicolons_never_make_sub_parameters", "\x1b[4;3;;m", {"csi [4,3,0,0,] m"}},
        Case{"saturating_parameter", "\x1b[70000m", {"csi [65535,] m"}},
        Case{"marker", "\x1b[?1049h", {"csi ? [1049,] h"}},
        Case{"marker_after_parameter_ignored", "\x1b[1?hx", {"print 78"}},
        Case{"intermediate", "\x1b[2 q", {"csi ' ' [2,] q"}},
        Case{"five_intermediates_ignored", "\x1b[1     qx", {"print 78"}},
        Case{"control_inside_csi", "\x1b[1\nA", {"exec A", "csi [1,] A"}},
        Case{"del_inside_csi_ignores",
             "\x1b[1\x7f"
             "Ax",
             {"print 78"}},
        Case{"esc_final",
             "\x1b"
             "7",
             {"esc  7"}},
        Case{"esc_intermediate", "\x1b(0", {"esc ( 0"}},
        Case{"esc_control_executes",
             "\x1b\x08"
             "8",
             {"exec 8", "esc  8"}},
        Case{"esc_intermediate_control_dropped", "\x1b#\n8", {"print 38"}},
        Case{"osc_bel", "\x1b]0;title\x07", {"osc 7:0;title"}},
        Case{"osc_st", "\x1b]2;t\x1b\\", {"osc 3:2;t"}},
        Case{"apc_ignores_bel",
             "\x1b_Gab\x07"
             "cd\x1b\\",
             {"apc 5:Gabcd"}},
        Case{"dcs", "\x1bPq~\x1b\\", {"dcs 2:q~"}},
        Case{"can_discards_osc", "\x1b]0;t\x18x", {"print 78"}},
        Case{"csi_inside_osc", "\x1b]0;t\x1b[2J", {"csi [2,] J"}},
        Case{"sos_pm_ignored", "\x1bXab\x07\x1b\\\x1b^c\x1b\\x", {"print 78"}},
        Case{"c0_in_string_dropped",
             "\x1b]0;a\x01"
             "b\x07",
             {"osc 4:0;ab"}},
        Case{"utf8_in_osc", "\x1b]2;caf\xC3\xA9\x07", {"osc 7:2;caf\xC3\xA9"}},
        Case{"hook_report_keeps_line_feed_and_tab",
             "\x1b]7979;a\r\nb\tc\x07",
             {"osc 10:7979;a\nb\tc"}},
        Case{"other_osc_drops_line_feed_and_tab", "\x1b]2;a\r\nb\tc\x07", {"osc 5:2;abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VtParser, ThirtyThreeParametersIgnoreTheSequence) {
  std::string seq = "\x1b[";
  for (int i = 0; i < 33; ++i) seq += "1;";
  seq.pop_back();
  EXPECT_EQ(parse(seq + "mz"), Calls{"print 7A"});

  std::string ok = "\x1b[";
  for (int i = 0; i < 32; ++i) ok += "1;";
  // A trailing separator would open an empty 33rd parameter and get the whole sequence ignored.
  ok.pop_back();
  ASSERT_EQ(parse(ok + "m").size(), 1u);
}

TEST(VtParser, LongStringIsCutAtTheLimit) {
  const std::string body(70000, 'a');
  // The last 4464 of the 70000 bytes are dropped, yet the string is still dispatched at its
  // terminator.
  EXPECT_EQ(parse("\x1b]" + body + "\x07"), Calls{"osc 65536:aaaaaaaaaaaa"});
  // The limit holds across calls too, and the next string starts empty.
  VtParser parser;
  Recorder rec;
  const std::string head = "\x1b]" + std::string(40000, 'b');
  // After 40000 bytes of head, 25536 of these fit and 14464 are dropped. The second string then
  // begins within the same call.
  const std::string tail = std::string(40000, 'b') + "\x07\x1b]0;x\x07";
  parser.advance(rec, std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  parser.advance(rec, std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()));
  EXPECT_EQ(rec.calls, (Calls{"osc 65536:bbbbbbbbbbbb", "osc 3:0;x"}));
}

// Printable text is taken several bytes at a time: whatever byte interrupts it, at any
// place, the performer sees what it sees when the bytes come one at a time.
TEST(VtParser, PrintableRunsEndAtTheFirstOtherByte) {
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < 17; ++at) {
      // Neighbours at the edges of the printable range, where a miscounted test would slip.
      std::string input = std::string(at, ' ') + static_cast<char>(value) + "~ ~ ~ ~ ~ ~ ~ ~ a";
      input[0] = at % 2 == 0 ? '~' : ' ';
      // With the tested byte in first place, the line above has just overwritten it, so it is put
      // back.
      if (at == 0) input[0] = static_cast<char>(value);
      VtParser bytewise;
      Recorder expected;
      for (char ch : input) {
        const auto b = static_cast<std::uint8_t>(ch);
        bytewise.advance(expected, std::span(&b, 1));
      }
      // The expected side comes from the parser too, so this shows that both ways of feeding
      // agree, not that either is correct.
      EXPECT_EQ(parse(input), expected.calls) << "byte " << value << " at " << at;
    }
  }
}

TEST(VtParser, ParameterLimitsHoldWhenFedByteByByte) {
  // Writes that many "1;" groups, so the text in last begins in parameter number params + 1.
  auto sequence = [](int params, const char* last) {
    std::string seq = "\x1b[";
    for (int i = 0; i < params; ++i) seq += "1;";
    return seq + last;
  };
  // Cases on both sides of the limit. With 31 groups, "2:3" makes 2 the 32nd parameter and 3 the
  // 33rd, so the sequence is ignored. With 30 groups, "4:3" puts 3 in 32nd place, where its colon
  // is flagged in the top bit of the 32-bit mask.
  const struct {
    std::string input;
    Calls expected;
  } cases[] = {
      {sequence(32, "mz"), {"print 7A"}},     // a separator ends the 32nd: full
      {sequence(31, "2:3mz"), {"print 7A"}},  // the colon's parameter would be the 33rd
      {sequence(31, "7m"),
       {"csi [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,7,] m"}},
      {sequence(30, "4:3m"),
       {"csi [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,4,:3,] m"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.input), c.expected) << c.input;
    VtParser parser;
    Recorder rec;
    for (char ch : c.input) {
      const auto b = static_cast<std::uint8_t>(ch);
      parser.advance(rec, std::span(&b, 1));
    }
    EXPECT_EQ(rec.calls, c.expected) << c.input;
  }
}

}  // namespace
}  // namespace kelmora_terminal
