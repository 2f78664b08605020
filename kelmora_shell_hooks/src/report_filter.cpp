#include "kelmora_shell_hooks/report_filter.hpp"

#include <cstring>
#include <string_view>

namespace kelmora_shell_hooks {

namespace {

constexpr std::string_view kPrefix = "\x1b]7979;";
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;

void append(std::vector<std::uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

ReportFilter::ReportFilter(std::string token) : token_(std::move(token)) {}

std::span<const std::uint8_t> ReportFilter::filter(std::span<const std::uint8_t> chunk,
                                                   std::vector<std::size_t>& report_ends) {
  report_ends.clear();
  out_.clear();
  out_.reserve(chunk.size() + kPrefix.size());
  const std::uint8_t* p = chunk.data();
  const std::uint8_t* const end = p + chunk.size();
  while (p < end) {
    if (state_ == State::Normal) {
      // Plain output is copied in runs up to the next ESC ] (or an ESC that ends the chunk,
      // which may begin a report in the next one). Other sequences stay in the run: they
      // are far more frequent than ']' in output, so the search is for that byte.
      const std::uint8_t* run_end = end;
      for (const std::uint8_t* scan = p; scan < end;) {
        const auto* bracket = static_cast<const std::uint8_t*>(
            std::memchr(scan, ']', static_cast<std::size_t>(end - scan)));
        if (!bracket) break;
        if (bracket > p && bracket[-1] == kEsc) {
          run_end = bracket - 1;
          break;
        }
        scan = bracket + 1;
      }
      if (run_end == end && end[-1] == kEsc) run_end = end - 1;
      out_.insert(out_.end(), p, run_end);
      p = run_end;
      if (p == end) break;
    }
    step(*p++, report_ends);
  }
  return out_;
}

void ReportFilter::start_drop() {
  ++rejected_;
  state_ = State::Drop;
}

void ReportFilter::after_string_escape(std::uint8_t b, std::vector<std::size_t>& report_ends) {
  state_ = State::Prefix;
  matched_ = 1;
  step(b, report_ends);
}

void ReportFilter::step(std::uint8_t b, std::vector<std::size_t>& report_ends) {
  switch (state_) {
    case State::Normal:
      if (b == kEsc) {
        state_ = State::Prefix;
        matched_ = 1;
      } else {
        out_.push_back(b);
      }
      return;
    case State::Prefix:
      if (b == static_cast<std::uint8_t>(kPrefix[matched_])) {
        if (++matched_ == kPrefix.size()) {
          matched_ = 0;
          state_ = State::Token;
          if (token_.empty()) start_drop();
        }
        return;
      }
      // Not a report: release what was held and look at this byte afresh (it may be the
      // escape of the next sequence).
      append(out_, kPrefix.substr(0, matched_));
      state_ = State::Normal;
      step(b, report_ends);
      return;
    case State::Token:
      if (matched_ < token_.size()) {
        if (b == static_cast<std::uint8_t>(token_[matched_])) {
          ++matched_;
          return;
        }
      } else if (b == ';') {
        append(out_, kPrefix);
        state_ = State::Report;
        return;
      }
      start_drop();
      step(b, report_ends);
      return;
    case State::Report:
      if (b == kBel) {
        out_.push_back(b);
        report_ends.push_back(out_.size());
        state_ = State::Normal;
      } else if (b == kEsc) {
        state_ = State::ReportEsc;
      } else {
        out_.push_back(b);
        if (b == kCan || b == kSub) state_ = State::Normal;
      }
      return;
    case State::ReportEsc:
      if (b == '\\') {
        out_.push_back(kEsc);
        out_.push_back(b);
        report_ends.push_back(out_.size());
        state_ = State::Normal;
      } else {
        // The escape ended the report unfinished and begins another sequence.
        after_string_escape(b, report_ends);
      }
      return;
    case State::Drop:
      if (b == kEsc) {
        state_ = State::DropEsc;
      } else if (b == kBel || b == kCan || b == kSub) {
        state_ = State::Normal;
      }
      return;
    case State::DropEsc:
      if (b == '\\') {
        state_ = State::Normal;
      } else {
        after_string_escape(b, report_ends);
      }
      return;
  }
}

}  // namespace kelmora_shell_hooks
