/*
 * Searches file contents by running ripgrep, or grep when ripgrep cannot be run, and turns the
 * output of either into the same list of matches. Ripgrep's JSON messages are picked apart field
 * by field, while grep's lines are cut at their colons. Both paths stop at the same cap on matches
 * and name the program used in `backend`.
 */
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/search.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/utf8.hpp"
#include "util.hpp"

namespace kelmora::agent::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

kelmora_common::Result<kelmora_common::ProcessOutput> run(std::vector<std::string> argv) {
  kelmora_common::SpawnOptions options;
  options.argv = std::move(argv);
  // With no standard input to read, the child cannot sit waiting for it.
  options.in = kelmora_common::Stdio::Null;
  return kelmora_common::run_process(std::move(options));
}

// Text that is not a plain decimal number gives 0, as does one too large for 64 bits. The bound is
// tested before multiplying: after 1844674407370955161 a 5 still fits, a 6 returns 0.
std::uint64_t parse_line_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - (c - '0')) / 10) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

GrepResult run_text_search(const std::string& pattern, const std::optional<fs::path>& dir,
                           const std::optional<std::string>& glob) {
  std::string target = dir && kelmora_common::is_valid_utf8(dir->native()) ? dir->native() : ".";
  GrepResult result;
  if (run({"rg", "--version"})) {
    // The count limits matches per file, so the total still has to be capped in the loop below.
    std::vector<std::string> argv = {"rg", "--json", "--max-count", "51"};
    if (glob) argv.push_back("--glob=" + *glob);
    // The "--" ends the options, so a pattern such as "-x" is searched for and not read as a flag.
    argv.insert(argv.end(), {"--", pattern, target});
    if (auto out = run(argv)) {
      result.backend = "rg";
      // The lines below are views into this string, so it has to outlive the loop.
      auto text = kelmora_common::utf8_lossy(out->out);
      for (auto line : detail::split_lines_lf(text)) {
        if (line.empty()) continue;
        // Without exceptions, a malformed line comes back as a discarded value and is skipped.
        json message = json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.is_object()) continue;
        auto type = message.find("type");
        // Ripgrep also reports the beginning and end of each file and a summary; those messages
        // carry no match.
        if (type == message.end() || *type != "match") continue;
        auto data = message.find("data");
        if (data == message.end() || !data->is_object()) continue;
        std::string path;
        if (auto p = data->find("path"); p != data->end() && p->is_object()) {
          if (auto t = p->find("text"); t != p->end() && t->is_string())
            path = t->get<std::string>();
        }
        auto lines = data->find("lines");
        if (lines == data->end() || !lines->is_object()) continue;
        auto lt = lines->find("text");
        if (lt == lines->end() || !lt->is_string()) continue;
        std::uint64_t number = 0;
        if (auto n = data->find("line_number"); n != data->end() && n->is_number_unsigned()) {
          number = n->get<std::uint64_t>();
        }
        // Tested before adding, so `truncated` is set when a further match exists, not when the
        // list is exactly full.
        if (result.matches.size() >= kMaxTextSearchMatches) {
          result.truncated = true;
          break;
        }
        std::string line_text = lt->get<std::string>();
        while (line_text.ends_with('\n')) line_text.pop_back();
        result.matches.push_back({path, number, std::move(line_text)});
      }
      return result;
    }
  }
  result.backend = "grep";
  auto out = run({"grep", "-rn", "--", pattern, target});
  if (!out) {
    result.error = "grep failed: " + out.error().message();
    return result;
  }
  auto text = kelmora_common::utf8_lossy(out->out);
  for (auto line : detail::split_lines_lf(text)) {
    if (result.matches.size() >= kMaxTextSearchMatches) {
      result.truncated = true;
      break;
    }
    auto first = line.find(':');
    GrepMatch match;
    if (first == std::string_view::npos) {
      match.path = std::string(line);
    } else {
      match.path = std::string(line.substr(0, first));
      auto rest = line.substr(first + 1);
      auto second = rest.find(':');
      match.line_number = parse_line_number(rest.substr(0, second));
      if (second != std::string_view::npos) match.line_text = std::string(rest.substr(second + 1));
    }
    result.matches.push_back(std::move(match));
  }
  return result;
}

}  // namespace kelmora::agent::tools
