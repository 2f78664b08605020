#include "kelmora/agent/pipeline/issue_scan.hpp"

#include <array>

#include "kelmora/agent/api/error_display.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::agent::pipeline {

namespace {

constexpr std::array<std::string_view, 13> kErrorFragments{"error[",
                                                           "error:",
                                                           "enoent",
                                                           "eaddrinuse",
                                                           "eacces",
                                                           "cannot find module",
                                                           "failed to compile",
                                                           "exception in thread",
                                                           "panic:",
                                                           "traceback (most recent",
                                                           "syntaxerror",
                                                           "typeerror",
                                                           "referenceerror"};
constexpr std::array<std::string_view, 4> kWarningFragments{
    "warning:", "warn:", "deprecationwarning", "experimentalwarning"};

template <std::size_t N>
bool any_of(std::string_view text, const std::array<std::string_view, N>& fragments) {
  for (auto f : fragments) {
    if (text.find(f) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<IssueSeverity> classify_output_line(std::string_view line) {
  const std::string lower = api::lower_unicode(line);
  if (kelmora_common::trim_unicode_white_space(lower).size() < 4) return std::nullopt;
  if (any_of(lower, kErrorFragments) || lower.starts_with("error ")) return IssueSeverity::Error;
  if (any_of(lower, kWarningFragments)) return IssueSeverity::Warning;
  return std::nullopt;
}

bool record_output_issues(IssueLog& log, std::span<const std::string> lines,
                          std::chrono::steady_clock::time_point now) {
  bool added = false;
  for (const auto& line : lines) {
    const auto severity = classify_output_line(line);
    if (!severity) continue;
    std::string text(kelmora_common::trim_unicode_white_space(line));
    if (log.seen_issue_lines.contains(text)) continue;
    if (log.issues.size() >= kMaxSidebarIssues) break;
    log.seen_issue_lines.emplace(text, now);
    log.issues.push_back(SidebarIssue{std::move(text), now, *severity});
    added = true;
  }
  return added;
}

}  // namespace kelmora::agent::pipeline
