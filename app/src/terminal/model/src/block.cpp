#include "kelmora/terminal/model/block.hpp"

#include <algorithm>
#include <array>

#include "kelmora_common/ascii.hpp"

namespace kelmora::terminal::model {

namespace {

std::vector<std::string_view> first_words(std::string_view text, std::size_t count) {
  std::vector<std::string_view> words;
  while (words.size() < count) {
    const auto start = text.find_first_not_of(kelmora_common::kAsciiSpace);
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const auto end = std::min(text.find_first_of(kelmora_common::kAsciiSpace), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

// The largest length not above `limit` that ends on a UTF-8 character boundary.
std::size_t utf8_floor(std::string_view text, std::size_t limit) {
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

}  // namespace

bool command_failed(std::string_view command, std::optional<std::int32_t> exit_code) {
  if (!exit_code || *exit_code == 0) return false;
  // 128 + the signal's number: the user interrupted, stopped or killed the command.
  if (*exit_code >= 129 && *exit_code <= 192) return false;
  if (*exit_code != 1) return true;
  // Exit code 1 means "no match", "differences found" or "updates available" to these.
  static constexpr std::array<std::string_view, 12> kQuietOnOne = {
      "[",    "rg",    "ag",    "cmp",   "grep",  "diff",
      "test", "egrep", "fgrep", "zgrep", "diff3", "colordiff"};
  static constexpr std::array<std::string_view, 6> kPackageTools = {"npm",  "bun",    "yarn",
                                                                    "pnpm", "bundle", "bundler"};
  const std::vector<std::string_view> words = first_words(command, 2);
  if (words.empty()) return true;
  std::string_view program = words[0];
  if (const auto slash = program.rfind('/'); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  if (std::ranges::find(kQuietOnOne, program) != kQuietOnOne.end()) return false;
  const std::string_view second = words.size() > 1 ? words[1] : std::string_view();
  if (program == "git" && second == "grep") return false;
  if (std::ranges::find(kPackageTools, program) != kPackageTools.end() &&
      (second == "audit" || second == "outdated")) {
    return false;
  }
  return true;
}

namespace {

// Fills the snapshot from its lines' text joined by '\n' (all of it, or at least
// kContextTextLimit + 1 bytes of it when there is more).
BlockContextSnapshot make_context(BlockId id, std::string command, std::filesystem::path cwd,
                                  std::optional<std::int32_t> exit_code,
                                  std::optional<std::uint64_t> duration_ms, std::string text,
                                  std::size_t line_count) {
  BlockContextSnapshot snapshot;
  snapshot.output_text = std::move(text);
  if (snapshot.output_text.size() > kContextTextLimit) {
    snapshot.output_text.resize(utf8_floor(snapshot.output_text, kContextTextLimit));
    snapshot.output_text += kTruncatedMarker;
    snapshot.output_truncated = true;
  }
  snapshot.failed = command_failed(command, exit_code);
  snapshot.block_id = id;
  snapshot.command = std::move(command);
  snapshot.cwd = std::move(cwd);
  snapshot.exit_code = exit_code;
  snapshot.duration_ms = duration_ms;
  snapshot.line_count = line_count;
  return snapshot;
}

}  // namespace

BlockContextSnapshot build_block_context(BlockId id, std::string command, std::filesystem::path cwd,
                                         std::optional<std::int32_t> exit_code,
                                         std::optional<std::uint64_t> duration_ms,
                                         const std::vector<OutputLine>& lines) {
  std::size_t bytes = lines.size();
  for (const OutputLine& line : lines) {
    for (const ResolvedSpan& span : line.spans) bytes += span.text.size();
  }
  std::string text;
  text.reserve(std::min(bytes, kContextTextLimit + kTruncatedMarker.size()));
  for (std::size_t i = 0; i < lines.size() && text.size() <= kContextTextLimit; ++i) {
    if (i > 0) text += '\n';
    for (const ResolvedSpan& span : lines[i].spans) text += span.text;
  }
  return make_context(id, std::move(command), std::move(cwd), exit_code, duration_ms,
                      std::move(text), lines.size());
}

BlockContextSnapshot build_block_context(BlockId id, std::string command, std::filesystem::path cwd,
                                         std::optional<std::int32_t> exit_code,
                                         std::optional<std::uint64_t> duration_ms,
                                         const SealedOutput& output) {
  // The flat text is the lines joined already; only what can be kept is copied.
  const std::string_view text = output.text();
  std::string kept;
  kept.reserve(std::min(text.size(), kContextTextLimit + kTruncatedMarker.size()));
  kept.assign(text.substr(0, kContextTextLimit + 1));
  return make_context(id, std::move(command), std::move(cwd), exit_code, duration_ms,
                      std::move(kept), output.size());
}

namespace {

// The primary screen's lines by absolute index (scrollback first), read in place.
class PrimaryLines {
 public:
  explicit PrimaryLines(const kelmora_terminal::Terminal& terminal) : grid_(terminal.primary()) {}

  kelmora_terminal::LineRef row(std::size_t i) const { return grid_.line_row(i); }
  // One past the last line that is not blank.
  std::size_t end_of_text() const {
    std::size_t end = grid_.total_lines();
    while (end > 0 && row(end - 1).is_blank()) --end;
    return end;
  }
  // The first line from `first` on after the rows that repeat the lines of `echoed` (a
  // long line wrapped over several rows counts as one), and the blank rows among them.
  std::size_t after_echo(std::size_t first, std::size_t end, std::string_view echoed) const {
    std::size_t at = first;
    while (!echoed.empty()) {
      const std::size_t line_end = echoed.find('\n');
      const std::string_view line = kelmora_common::ascii_trim(echoed.substr(0, line_end));
      echoed =
          line_end == std::string_view::npos ? std::string_view{} : echoed.substr(line_end + 1);
      if (line.empty()) continue;
      while (at < end && row(at).is_blank()) ++at;
      std::string text;
      std::size_t next = at;
      while (next < end) {
        text += row(next).to_styled_line().text();
        if (!row(next++).wrapped) break;
      }
      if (next == at || kelmora_common::ascii_trim(text) != line) break;
      at = next;
    }
    return at;
  }
  std::vector<OutputLine> styled(std::size_t start, std::size_t end,
                                 const ColorTable& colors) const {
    std::vector<OutputLine> out;
    out.reserve(end - start);
    // One styled line serves every row, so its buffers are reused; each output line gets
    // copies of exactly the size it needs.
    kelmora_terminal::StyledLine scratch;
    for (std::size_t i = start; i < end; ++i) {
      row(i).to_styled_line(scratch);
      out.push_back(style_output_lines(scratch, colors));
    }
    return out;
  }

 private:
  const kelmora_terminal::Grid& grid_;
};

}  // namespace

std::vector<OutputLine> terminal_output_lines(const kelmora_terminal::Terminal& terminal,
                                              const ColorTable& colors) {
  const PrimaryLines lines(terminal);
  return lines.styled(0, lines.end_of_text(), colors);
}

Block Block::make(BlockId id, std::string command, std::filesystem::path cwd, std::uint16_t rows,
                  std::uint16_t cols, Instant now, std::vector<kelmora_terminal::Row> spare_rows) {
  Block block;
  block.command = std::move(command);
  block.cwd = std::move(cwd);
  block.created_at = now;
  block.output = std::make_shared<const SealedOutput>();
  block.id = id;
  block.terminal.emplace(kelmora_terminal::Terminal::with_default_scrollback(rows, cols));
  if (!spare_rows.empty()) block.terminal->adopt_spare_rows(std::move(spare_rows));
  return block;
}

std::size_t Block::seal_output(const ColorTable& colors,
                               std::vector<kelmora_terminal::Row>* spare_rows,
                               std::string_view echoed) {
  std::size_t freed = 0;
  if (terminal) {
    output = std::make_shared<const SealedOutput>(output_so_far(colors, echoed));
    freed = terminal->primary().total_lines() + terminal->alternate().rows();
    if (spare_rows) {
      // Rows freed here would be allocated again, one by one, by the next block.
      *spare_rows = terminal->release_scrollback_rows(kSpareRowLimit);
      freed -= std::min(freed, spare_rows->size());
    }
    terminal.reset();
  }
  live_line_count = 0;
  return freed;
}

SealedOutput Block::output_so_far(const ColorTable& colors, std::string_view echoed) const {
  if (!terminal) return output ? *output : SealedOutput();
  // Only the lines that are kept are styled: from the first line with text, at most the
  // last kSealedLineLimit up to the last line that is not blank.
  const PrimaryLines lines(*terminal);
  const std::size_t end = lines.end_of_text();
  std::size_t first_text = 0;
  while (first_text < end && lines.row(first_text).is_blank()) ++first_text;
  if (!echoed.empty()) first_text = lines.after_echo(first_text, end, echoed);
  const std::size_t start =
      std::max(first_text, end > kSealedLineLimit ? end - kSealedLineLimit : 0);
  SealedOutput sealed = SealedOutput::from_rows(terminal->primary(), start, end, colors);
  sealed.set_start_cut(start > first_text);
  return sealed;
}

void Block::refresh_live_line_count() {
  if (!terminal) return;
  const kelmora_terminal::Grid& grid = terminal->primary();
  live_line_count = grid.scrollback().size() + grid.cursor_row() + 1;
}

}  // namespace kelmora::terminal::model
