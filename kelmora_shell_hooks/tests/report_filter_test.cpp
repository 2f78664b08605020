#include "kelmora_shell_hooks/report_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora_shell_hooks {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Filtered {
  std::string bytes;
  std::vector<std::size_t> ends;
};

// Runs `pieces` through one filter, collecting the output and report ends (as offsets
// into the whole output).
Filtered run(ReportFilter& filter, const std::vector<std::string>& pieces) {
  Filtered result;
  std::vector<std::size_t> ends;
  for (const std::string& piece : pieces) {
    auto out = filter.filter(
        std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()), ends);
    for (std::size_t end : ends) result.ends.push_back(result.bytes.size() + end);
    result.bytes.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
  return result;
}

TEST(ReportFilterTest, TokenIsCheckedAndStripped) {
  struct Case {
    std::string input;
    std::string output;
    std::vector<std::size_t> ends;
  };
  const std::string good = "\x1b]7979;" + kToken + ";precmd;0;/tmp\x1b\\";
  const std::vector<Case> cases = {
      {"plain text\r\n", "plain text\r\n", {}},
      {"a" + good + "b", "a\x1b]7979;precmd;0;/tmp\x1b\\b", {23}},
      {"\x1b]7979;" + kToken + ";clear\x07", "\x1b]7979;clear\x07", {13}},
      // Forged: no token, a wrong token, a token without its separator.
      {"x\x1b]7979;precmd;0;/evil\x1b\\y", "xy", {}},
      {"\x1b]7979;" + std::string(32, 'f') + ";preexec;rm\x07z", "z", {}},
      {"\x1b]7979;" + kToken + "precmd;0;/\x07", "", {}},
      // Other sequences pass unchanged, also ones that share the start of the prefix.
      {"\x1b]0;title\x07\x1b[31m\x1b]797;x\x07", "\x1b]0;title\x07\x1b[31m\x1b]797;x\x07", {}},
      // An escape aborting a forged report starts the next sequence.
      {"\x1b]7979;bad\x1b[1mB", "\x1b[1mB", {}},
      {"\x1b\x1b]7979;" + kToken + ";clear\x07", "\x1b\x1b]7979;clear\x07", {14}},
      // Brackets in plain text and other sequences before a report; a report over lines.
      {"[1] done]\x1b[0m" + good, "[1] done]\x1b[0m\x1b]7979;precmd;0;/tmp\x1b\\", {35}},
      {"\x1b]7979;" + kToken + ";preexec;a\r\nb\x07", "\x1b]7979;preexec;a\r\nb\x07", {20}},
  };
  for (const Case& c : cases) {
    ReportFilter filter(kToken);
    const Filtered whole = run(filter, {c.input});
    EXPECT_EQ(whole.bytes, c.output) << c.input;
    EXPECT_EQ(whole.ends, c.ends) << c.input;
    // The same at every split point.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      ReportFilter split(kToken);
      const Filtered parts = run(split, {c.input.substr(0, cut), c.input.substr(cut)});
      EXPECT_EQ(parts.bytes, c.output) << "cut at " << cut << " of " << c.input;
      EXPECT_EQ(parts.ends, c.ends) << "cut at " << cut;
    }
  }
}

TEST(ReportFilterTest, EmptyTokenAcceptsNothing) {
  ReportFilter filter("");
  EXPECT_EQ(run(filter, {"\x1b]7979;;precmd;0;/\x07ok"}).bytes, "ok");
  EXPECT_EQ(filter.rejected(), 1u);
}

TEST(ReportFilterTest, HeldBytesAreReleasedWhenNoReportFollows) {
  ReportFilter filter(kToken);
  std::vector<std::size_t> ends;
  const std::string first = "abc\x1b]79";
  auto out = filter.filter(
      std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()), ends);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "abc");
  const std::string second = "0;x\x07";
  out = filter.filter(
      std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size()), ends);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "\x1b]790;x\x07");
}

}  // namespace
}  // namespace kelmora_shell_hooks
