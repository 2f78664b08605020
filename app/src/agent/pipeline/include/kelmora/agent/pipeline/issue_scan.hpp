#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// The error and warning lines of finished commands that the project sidebar lists.
namespace kelmora::agent::pipeline {

inline constexpr std::size_t kMaxSidebarIssues = 20;

enum class IssueSeverity : std::uint8_t { Error = 0, Warning = 1 };

struct SidebarIssue {
  std::string text;  // the line without outer white space
  std::chrono::steady_clock::time_point seen_at;
  IssueSeverity severity = IssueSeverity::Error;
};

// The sidebar model's two members this scan fills; emptied together by their owner.
struct IssueLog {
  std::vector<SidebarIssue> issues;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> seen_issue_lines;
};

// Error, warning, or nothing for one output line.
std::optional<IssueSeverity> classify_output_line(std::string_view line);

// Adds the block's new error and warning lines; true when at least one was added (the
// owner then notifies its observers).
bool record_output_issues(IssueLog& log, std::span<const std::string> lines,
                          std::chrono::steady_clock::time_point now);

}  // namespace kelmora::agent::pipeline
