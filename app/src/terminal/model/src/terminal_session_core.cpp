#include "kelmora/terminal/model/terminal_session_core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kelmora/terminal/model/diagnostics.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/memory.hpp"
#include "kelmora_pty/session.hpp"

namespace kelmora::terminal::model {

namespace {

namespace ev = kelmora_terminal::event;
using kelmora_shell_hooks::ShellKind;

constexpr std::string_view kWipeScreen = "\x1b[2J\x1b[H";
constexpr std::uint8_t kEsc = 0x1B;

std::uint64_t elapsed_ms(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string hex2(std::uint8_t v) {
  return fmt::format("{:02x}{:02x}", v, v);
}

std::string color_reply(std::uint8_t which, Rgba color) {
  return fmt::format("\x1b]{};rgb:{}/{}/{}\x1b\\", which, hex2(color.r), hex2(color.g),
                     hex2(color.b));
}

// Removes "." and resolves ".." without touching the file system.
std::filesystem::path normalise_lexically(const std::filesystem::path& path) {
  std::filesystem::path out;
  for (const auto& part : path) {
    if (part == ".") continue;
    if (part == "..") {
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  return (home && *home) ? std::filesystem::path(home) : std::filesystem::path();
}

bool all_upper_alnum(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool has_drive_prefix(std::string_view text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// Whether the shell reports running only the first line of a submitted text of several
// lines: that line is a command of its own, and the lines after it get blocks of their own.
bool runs_first_line_only(std::string_view submitted, std::string_view reported) {
  submitted = kelmora_common::ascii_trim(submitted);
  const std::size_t line_end = submitted.find('\n');
  if (line_end == std::string_view::npos) return false;
  const std::string_view first = kelmora_common::ascii_trim(submitted.substr(0, line_end));
  return !first.empty() && first == kelmora_common::ascii_trim(reported);
}

// Command text goes to the log at debug level only.
void log_block_completed(const Block& block, const BlockContextSnapshot& context) {
  if (!log_block_context_enabled()) return;
  kelmora_common::log_debug(
      kSessionLogTarget,
      "block completed id={} cmd={} cwd={} exit={} failed={} out_bytes={} truncated={}", block.id,
      block.command, block.cwd.string(),
      context.exit_code ? std::to_string(*context.exit_code) : std::string("none"), context.failed,
      context.output_text.size(), context.output_truncated);
}

}  // namespace

// --- foreground ---------------------------------------------------------------------

ForegroundProgram ForegroundProgram::for_command(std::string_view command) {
  const AiCliKind kind = foreground_ai_cli(command);
  ForegroundProgram out;
  if (kind == AiCliKind::None) {
    out.kind = Kind::Command;
    out.command = std::make_shared<const std::string>(command);
  } else if (ai_cli_runs_full_screen(kind)) {
    out.kind = Kind::AiCliFullScreen;
    out.ai = kind;
  } else {
    out.kind = Kind::AiCli;
    out.ai = kind;
  }
  return out;
}

ForegroundProgram ForegroundProgram::entered_full_screen() const {
  switch (kind) {
    case Kind::AiCli:
      return {Kind::AiCliFullScreen, nullptr, ai, true};
    case Kind::AiCliFullScreen:
      return *this;
    default:
      return {Kind::FullScreen, nullptr, AiCliKind::None, false};
  }
}

ForegroundProgram ForegroundProgram::left_full_screen() const {
  if (kind == Kind::AiCliFullScreen) return {Kind::AiCli, nullptr, ai, false};
  return {};
}

ForegroundProgram ForegroundProgram::command_ended() const {
  if (kind == Kind::Command || kind == Kind::AiCli) return {};
  return *this;
}

// --- helpers ------------------------------------------------------------------------

bool is_clear_command(std::string_view text) {
  if (text.find("&&") != std::string_view::npos || text.find("||") != std::string_view::npos ||
      text.find_first_of("|;") != std::string_view::npos) {
    return false;
  }
  const std::string_view rest = kelmora_common::ascii_trim(text);
  const std::string_view first =
      rest.substr(0, std::min(rest.find_first_of(kelmora_common::kAsciiSpace), rest.size()));
  return first == "clear" || first == "cls";
}

bool is_noise_title(std::string_view text) {
  std::string_view t = kelmora_common::ascii_trim(text);
  if (t.starts_with("Administrator:")) t = kelmora_common::ascii_trim(t.substr(14));
  const std::string lower = kelmora_common::ascii_lower(t);
  if (lower.size() > 3 && lower.ends_with(".exe")) return true;
  if (t == "PowerShell" || t == "Windows PowerShell" || t.starts_with("PowerShell 7")) return true;
  for (std::size_t colon = t.find(':'); colon != std::string_view::npos;
       colon = t.find(':', colon + 1)) {
    // An environment name followed by a path: "MINGW64:/c/work".
    std::size_t start = colon;
    while (start > 0 && all_upper_alnum(t.substr(start - 1, 1))) --start;
    if (colon - start > 3 && colon + 1 < t.size() && (t[colon + 1] == '/' || t[colon + 1] == '~')) {
      return true;
    }
  }
  const bool bare_path = t.starts_with('/') || t.starts_with("~/") || has_drive_prefix(t);
  if (bare_path && t.find(' ') == std::string_view::npos) return true;
  if (const auto colon = t.find(':'); colon != std::string_view::npos) {
    const std::string_view user_host = t.substr(0, colon);
    std::string_view after = t.substr(colon + 1);
    after.remove_prefix(
        std::min(after.find_first_not_of(kelmora_common::kAsciiSpace), after.size()));
    if (user_host.find('@') != std::string_view::npos &&
        user_host.find(' ') == std::string_view::npos &&
        (after.empty() || after.starts_with('~') || after.starts_with('/'))) {
      return true;
    }
  }
  return false;
}

bool paths_differ(const std::filesystem::path& a, const std::filesystem::path& b) {
  return canonical_or_self(a) != canonical_or_self(b);
}

std::optional<std::filesystem::path> predict_cd_target(std::string_view command,
                                                       const std::filesystem::path& cwd,
                                                       const std::filesystem::path& home) {
  const std::string_view head = kelmora_common::ascii_trim(
      command.substr(0, std::min(command.find_first_of("|;&"), command.size())));
  std::string target;
  if (head == "cd") {
    target = "~";
  } else if (head.starts_with("cd ")) {
    const std::string_view arg = kelmora_common::ascii_trim(head.substr(3));
    const char quote = arg.empty() ? '\0' : arg.front();
    const auto close =
        (quote == '"' || quote == '\'') ? arg.find(quote, 1) : std::string_view::npos;
    if (close != std::string_view::npos) {
      target = arg.substr(1, close - 1);
    } else {
      target = arg.substr(0, std::min(arg.find_first_of(kelmora_common::kAsciiSpace), arg.size()));
    }
  } else {
    return std::nullopt;
  }
  if (target == "-") return std::nullopt;
  std::filesystem::path result;
  if (target == "~") {
    if (home.empty()) return std::nullopt;
    result = home;
  } else if (target.starts_with("~/")) {
    if (home.empty()) return std::nullopt;
    result = home / target.substr(2);
  } else if (target.starts_with('/')) {
    result = target;
  } else {
    result = cwd / target;
  }
  return canonical_or_self(normalise_lexically(result));
}

// --- state ----------------------------------------------------------------------------

TerminalSessionState::TerminalSessionState(SessionConfig config)
    : terminal(kelmora_terminal::Terminal::with_default_scrollback(1, 2)),
      cwd(std::move(config.cwd)),
      clock_(config.clock ? config.clock : &kelmora_common::real_clock()),
      hook_token_(std::move(config.hook_token)),
      ring_bell_(std::move(config.ring_bell)) {
  cell_width = std::max(config.cell_width, 1.0f);
  cell_height = std::max(config.cell_height, 1.0f);
  cols = static_cast<std::uint16_t>(std::max(2.0f, std::floor(728.0f / cell_width)));
  rows = static_cast<std::uint16_t>(std::max(1.0f, std::floor(468.0f / cell_height)));
  terminal = kelmora_terminal::Terminal::with_default_scrollback(rows, cols);
  terminal.set_shell_report_token(hook_token_);
  terminal.set_beep_handler(ring_bell_);
  shell_has_hooks_ = config.shell_kind != ShellKind::Unknown;
  clear_on_first_prompt = shell_has_hooks_;
  // The hooks of these shells erase the display and the scrollback before each command.
  if (shell_has_hooks_ && config.shell_kind != ShellKind::Nushell) hook_clears_per_command_ = 2;
  seal_at_precmd = config.shell_kind == ShellKind::Fish || config.shell_kind == ShellKind::Nushell;
  if (clear_on_first_prompt) hook_deadline_ = now() + kHookFallbackDelay;
}

const Block* TerminalSessionState::find_block(BlockId id) const {
  const auto it = std::ranges::find(blocks, id, &Block::id);
  return it == blocks.end() ? nullptr : &*it;
}

Block* TerminalSessionState::find_block(BlockId id) {
  const auto it = std::ranges::find(blocks, id, &Block::id);
  return it == blocks.end() ? nullptr : &*it;
}

std::size_t TerminalSessionState::bare_prompt_rows() const {
  if (hooks_seen || prompt_marks_seen) return 0;
  // The cursor row is the primary screen's, also while a program shows the alternate one.
  return std::min<std::size_t>({terminal.active().rows(), terminal.primary().cursor_row() + 1, 3});
}

bool TerminalSessionState::alternate_screen_active() const {
  if (running_block) {
    if (const Block* block = find_block(*running_block); block && block->terminal) {
      return block->terminal->alt_active() || block->draws_screen;
    }
  }
  return terminal.alt_active();
}

std::optional<Instant> TerminalSessionState::check_hook_fallback() {
  if (!clear_on_first_prompt || !hook_deadline_) return std::nullopt;
  if (now() < *hook_deadline_) return hook_deadline_;
  // The hooks never reported: show the shell as a plain terminal.
  kelmora_common::log_info(kSessionLogTarget,
                           "[pty] no prompt report from the shell hooks; showing the terminal");
  clear_on_first_prompt = false;
  hooks_fell_back_ = true;
  hook_deadline_.reset();
  ++output_generation;
  queue(session_event::ContentChanged{});
  return std::nullopt;
}

std::size_t TerminalSessionState::feed(std::span<const std::uint8_t> bytes,
                                       const ColorTable& colors, std::size_t work_budget) {
  if (bytes.empty()) return 0;
  work_left_ = work_budget;
  std::size_t consumed = 0;
  if (log_pty_enabled()) {
    const auto start = std::chrono::steady_clock::now();
    consumed = drain_output(bytes, colors);
    const auto spent = std::chrono::steady_clock::now() - start;
    std::size_t sealed = 0;
    for (const Block& block : blocks) sealed += block.output ? block.output->size() : 0;
    log_pty_throughput(consumed, spent, blocks.size(), sealed);
  } else {
    consumed = drain_output(bytes, colors);
  }
  if (clear_on_first_prompt) {
    // Until the first prompt report nothing is shown, unless the hooks never come.
    check_hook_fallback();
    return consumed;
  }
  const bool alt = alternate_screen_active();
  if (alt && !full_screen) {
    full_screen = true;
    foreground = foreground.entered_full_screen();
    queue(session_event::FullScreenEntered{});
  } else if (!alt && full_screen) {
    full_screen = false;
    alt_selection.reset();
    foreground = foreground.left_full_screen();
    queue(session_event::FullScreenLeft{});
  }
  ++output_generation;
  queue(session_event::ContentChanged{});
  return consumed;
}

std::size_t TerminalSessionState::drain_output(std::span<const std::uint8_t> bytes,
                                               const ColorTable& colors) {
  // Each accepted hook report ends a piece, so that what the shell writes after a report
  // goes where the report sends it: after preexec into the new block, after precmd to the
  // prompt terminal. The emulator that parses the report decides what a report is, and
  // checks its token, so nothing it would take for one can bypass the check.
  std::size_t done = 0;
  while (done < bytes.size() && work_left_ > 0) done += drain_piece(bytes.subspan(done), colors);
  return done;
}

std::size_t TerminalSessionState::drain_piece(std::span<const std::uint8_t> bytes,
                                              const ColorTable& colors) {
  if (!running_block && !draining_block) return feed_target(bytes, colors);
  // The carried tail is taken into a local copy; fence_tail keeps its storage for the next.
  std::array<std::uint8_t, kFenceTailBytes> tail{};
  const std::size_t tail_len = std::min(fence_tail.size(), tail.size());
  std::copy_n(fence_tail.begin(), tail_len, tail.begin());
  fence_tail.clear();
  auto at = [&](std::size_t i) { return i < tail_len ? tail[i] : bytes[i - tail_len]; };
  // The last bytes fed, carried to the next piece: a fence may be split between them.
  auto carry_tail = [&](std::size_t consumed) {
    const std::size_t total = tail_len + consumed;
    const std::size_t keep = std::min(kFenceTailBytes, total);
    fence_tail.clear();
    for (std::size_t i = total - keep; i < total; ++i) fence_tail.push_back(at(i));
  };

  // The fence may begin in the carried tail: look there first, then in the chunk alone.
  const std::size_t total = tail_len + bytes.size();
  std::optional<std::size_t> found;
  const std::size_t n = kFenceNeedle.size();
  for (std::size_t m = 0; m < tail_len && m + n <= total && !found; ++m) {
    bool match = true;
    for (std::size_t k = 0; k < n && match; ++k) match = at(m + k) == kFenceNeedle[k];
    if (match) found = m;
  }
  if (!found && bytes.size() >= n) {
    const void* hit = ::memmem(bytes.data(), bytes.size(), kFenceNeedle.data(), n);
    if (hit)
      found =
          tail_len + static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
  }

  if (!found) {
    const std::size_t consumed = feed_target(bytes, colors);
    // A report in the piece may have ended the block; its tail then goes with it.
    if (running_block || draining_block) carry_tail(consumed);
    return consumed;
  }

  const std::size_t m = *found;
  std::size_t f = m;
  for (std::size_t i = m; i > 0; --i) {
    if (at(i - 1) == kEsc) {
      f = i - 1;
      break;
    }
  }
  const std::size_t head = std::min(f >= tail_len ? f - tail_len : 0, bytes.size());
  if (f > tail_len) {
    const std::size_t consumed = feed_target(bytes.first(head), colors);
    if (consumed < head) {
      // A report before the fence: what it changed decides where the rest goes.
      if (running_block || draining_block) carry_tail(consumed);
      return consumed;
    }
  }
  kelmora_common::log_debug(kSessionLogTarget, "[drain] fence found: chunk={}B head={}B rest={}B",
                            bytes.size(), head, bytes.size() - head);
  finalise_draining_block(colors);
  if (f < tail_len) {
    // The fence began in the previous chunk, which went to the block: give the new target
    // the whole sequence, so its tail is not printed as text.
    std::vector<std::uint8_t> joined(tail.begin() + static_cast<std::ptrdiff_t>(f),
                                     tail.begin() + static_cast<std::ptrdiff_t>(tail_len));
    const std::size_t carried = joined.size();
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    const std::size_t consumed = feed_target(joined, colors);
    // A report always ends after the carried part of the fence, which holds no terminator.
    return std::max<std::size_t>(consumed, carried + 1) - carried;
  }
  if (head == bytes.size()) return head;
  return head + feed_target(bytes.subspan(head), colors);
}

std::size_t TerminalSessionState::feed_target(std::span<const std::uint8_t> bytes,
                                              const ColorTable& colors) {
  Block* block = nullptr;
  if (running_block) {
    block = find_block(*running_block);
  } else if (draining_block) {
    block = find_block(*draining_block);
  }
  if (block && !block->terminal) block = nullptr;
  kelmora_terminal::Terminal& target = block ? *block->terminal : terminal;
  const std::size_t work_before = target.work_done();
  const std::size_t rejected_before = target.rejected_shell_reports();
  const std::size_t consumed = target.process_until_shell_report(bytes, work_left_);
  work_left_ -= std::min(work_left_, target.work_done() - work_before);
  if (target.rejected_shell_reports() != rejected_before && !forged_report_logged_) {
    forged_report_logged_ = true;
    kelmora_common::log_info(kSessionLogTarget,
                             "[pty] ignored a shell report without this session's token: a "
                             "program printed it");
  }
  std::vector<kelmora_terminal::TerminalEvent> events = target.take_events();
  if (block) block->refresh_live_line_count();
  if (!events.empty()) handle_terminal_events(std::move(events), colors);
  return consumed;
}

void TerminalSessionState::handle_terminal_events(
    std::vector<kelmora_terminal::TerminalEvent> events, const ColorTable& colors) {
  for (kelmora_terminal::TerminalEvent& event : events) {
    if (auto* hook = std::get_if<ev::ShellHook>(&event)) {
      if (auto* pre = std::get_if<kelmora_terminal::ShellHookPreexec>(&hook->hook)) {
        on_preexec(pre->command);
        if (Block* block = running_block ? find_block(*running_block) : nullptr) {
          block->reported_by_shell = true;
        }
      } else if (auto* cmd = std::get_if<kelmora_terminal::ShellHookPrecmd>(&hook->hook)) {
        on_precmd(cmd->exit_code, cmd->working_directory, colors);
      } else if (std::holds_alternative<kelmora_terminal::ShellHookClear>(hook->hook)) {
        if (!terminal.alt_active()) on_screen_clear(/*wipe=*/true);
      } else if (auto* typed = std::get_if<kelmora_terminal::ShellHookTypeahead>(&hook->hook)) {
        queue(session_event::Typeahead{std::move(typed->text)});
      } else {
        kelmora_common::log_debug(kSessionLogTarget, "[drain] fence cell rendered");
        finalise_draining_block(colors);
      }
    } else if (auto* title_event = std::get_if<ev::Title>(&event)) {
      const std::string_view text = kelmora_common::ascii_trim(title_event->text);
      if (!text.empty() && !is_noise_title(text)) {
        title = std::string(text);
        queue(session_event::SessionInfoChanged{});
      }
    } else if (std::holds_alternative<ev::ScreenCleared>(event)) {
      // The program erased the screen itself; what it wrote after the erase stays.
      if (!terminal.alt_active()) on_screen_clear(/*wipe=*/false);
    } else if (auto* mark = std::get_if<ev::PromptMark>(&event)) {
      // While our hooks report, a mark can only come from a program's output: it would
      // let any program end blocks with any status, open blocks and move the directory.
      // Marks count only in a pane whose shell has no hooks, or whose hooks never came.
      if (shell_has_hooks_ && (hooks_seen || !hooks_fell_back_)) continue;
      prompt_marks_seen = true;
      on_prompt_mark(mark->mark, colors);
    } else if (auto* pass = std::get_if<ev::Passthrough>(&event)) {
      if (pass->bytes.starts_with("\x1b_G")) {
        queue_reply(std::move(pass->bytes));
      }
    } else if (auto* reply = std::get_if<ev::Reply>(&event)) {
      queue_reply(std::move(reply->bytes));
    } else if (auto* query = std::get_if<ev::ColorQuery>(&event)) {
      const Rgba color = query->which == 10 ? colors.foreground() : colors.background();
      queue_reply(color_reply(query->which, color));
    }
  }
}

void TerminalSessionState::queue_reply(std::string bytes) {
  if (pending_reply_bytes_ + bytes.size() > kelmora_pty::kReplyBacklog) return;
  pending_reply_bytes_ += bytes.size();
  if (!pending_events.empty()) {
    if (auto* last = std::get_if<session_event::PtyReply>(&pending_events.back())) {
      last->bytes += bytes;
      return;
    }
  }
  queue(session_event::PtyReply{std::move(bytes)});
}

void TerminalSessionState::on_screen_clear(bool wipe) {
  // The hook's report of a clear already applied, arriving after it: the screen it cleared
  // is gone, and what runs now did not clear anything.
  if (wipe && cleared_block_) return;
  bool clears = true;
  if (clear_requested) {
    clear_requested = false;
  } else if (running_block) {
    Block* block = find_block(*running_block);
    clears = block && is_clear_command(block->command);
    // Any other program that erases its screen goes on to draw the whole of it; the
    // hooks' own erasure before the command is not the program's.
    if (!clears && block && block->terminal) {
      if (block->hook_clears_pending > 0) {
        --block->hook_clears_pending;
      } else if (!block->draws_screen) {
        block->draws_screen = true;
        kelmora_common::log_debug(kSessionLogTarget, "[drain] block {} draws its whole screen",
                                  block->id);
      }
    }
  }
  if (!clears) return;
  // The prompt terminal is wiped here, in the order of the stream: the view applies the
  // clear later, when the shell may already have printed its next prompt, which a wipe
  // then would erase.
  if (wipe) wipe_prompt_terminal();
  ++clears_shown;
  queue(session_event::ClearScreen{});
}

void TerminalSessionState::wipe_prompt_terminal() {
  terminal.process_bytes(kWipeScreen);
  terminal.take_events();
}

void TerminalSessionState::set_cwd(std::filesystem::path path) {
  if (!paths_differ(cwd, path)) return;
  cwd = std::move(path);
  queue(session_event::SessionInfoChanged{});
}

void TerminalSessionState::on_precmd(std::int32_t exit_code, std::string_view cwd_text,
                                     const ColorTable& colors) {
  hooks_seen = true;
  if (!first_prompt_seen) {
    first_prompt_seen = true;
    hook_deadline_.reset();
    if (clear_on_first_prompt) {
      // The echo of the typed bootstrap line goes with the wipe.
      clear_on_first_prompt = false;
      wipe_prompt_terminal();
      prompt_lines.clear();
    } else {
      prompt_lines = terminal_output_lines(terminal, colors);
    }
    queue(session_event::SessionInfoChanged{});
    if (!cwd_text.empty()) set_cwd(std::filesystem::path(cwd_text));
    // The first report says the shell is ready, not that a command ended: a command
    // submitted before it was typed after the hooks' bootstrap line, runs next and keeps
    // the block it opened.
    return;
  }
  // Directories are taken as reported: on Linux /c/x is a real directory, not a drive.
  if (!cwd_text.empty()) set_cwd(std::filesystem::path(cwd_text));
  if (cleared_block_) {
    // The report of the clear command whose block the clear stopped: it ends that block.
    if (Block* block = find_block(*std::exchange(cleared_block_, std::nullopt))) {
      block->status = BlockStatus::finished(exit_code);
      seal(*block, colors, false);
      queue(session_event::BlocksChanged{});
    }
    return;
  }
  finish_running_block(exit_code, colors);
}

void TerminalSessionState::on_shell_exit(std::int32_t exit_code, const ColorTable& colors) {
  // No prompt report follows the shell's last command: it ends with the shell, and what
  // it printed is sealed at once since no fence will come either.
  finish_running_block(exit_code, colors);
  finalise_draining_block(colors);
  // A shell started next in this session announces itself like the first one did; the wait
  // for its hooks starts when it starts (on_shell_start), however long the pane stood idle.
  first_prompt_seen = false;
  clear_on_first_prompt = shell_has_hooks_;
  hook_deadline_.reset();
}

void TerminalSessionState::on_shell_start() {
  if (clear_on_first_prompt && !first_prompt_seen) hook_deadline_ = now() + kHookFallbackDelay;
}

void TerminalSessionState::finish_running_block(std::int32_t exit_code, const ColorTable& colors) {
  if (!running_block) return;
  finalise_draining_block(colors);
  const BlockId id = *std::exchange(running_block, std::nullopt);
  if (Block* block = find_block(id)) {
    if (block->started_at) block->duration_ms = elapsed_ms(*block->started_at, now());
    block->status = BlockStatus::finished(exit_code);
  }
  draining_block = id;
  pending_exit_code = exit_code;
  fence_tail.clear();
  foreground = foreground.command_ended();
  queue(session_event::BlocksChanged{});
  queue(session_event::CommandFinished{});
  if (seal_at_precmd) finalise_draining_block(colors);
}

void TerminalSessionState::on_preexec(std::string_view command) {
  if (log_pty_enabled() &&
      kelmora_common::log_enabled(kelmora_common::LogLevel::Info, kSessionLogTarget)) {
    kelmora_common::log_info(
        kSessionLogTarget, "{}",
        preexec_memory_line(command, blocks.size(), resident_memory().current_mb));
  }
  hooks_seen = true;
  // A relative cd moves the directory once. When the pane's submit opened this command's
  // block it has moved it already, and the shell's own report of the same command would
  // move it again (cd sub into sub/sub) for as long as the command runs.
  Block* block = running_block ? find_block(*running_block) : nullptr;
  if (block == nullptr || block->command.empty()) {
    if (auto target = predict_cd_target(command, cwd, home_folder())) set_cwd(std::move(*target));
  }
  if (block != nullptr) {
    if (!command.empty() && block->command.empty()) {
      block->command = std::string(command);
    } else if (runs_first_line_only(block->command, command)) {
      // Lines pasted together run one by one, each in a block of its own: the first
      // block is the first line's, not the whole paste's.
      block->command = std::string(kelmora_common::ascii_trim(command));
    }
    block->started_at = now();
    block->status = BlockStatus::running();
    block->hook_clears_pending = hook_clears_per_command_;
    queue(session_event::BlocksChanged{});
    return;
  }
  // The hooks clear the screen right before each command; output is cut at each report,
  // so that clear lands in the new block. The prompt terminal gets its wipe here: it shows
  // only the prompt that follows the command, not every earlier prompt and echo. A pane
  // whose hooks never reported keeps its plain terminal as it is.
  if (first_prompt_seen) wipe_prompt_terminal();
  open_block(std::string(command), true);
  if (Block* block = running_block ? find_block(*running_block) : nullptr) {
    block->hook_clears_pending = hook_clears_per_command_;
  }
}

void TerminalSessionState::open_block(std::string command, bool classify) {
  const BlockId id = next_block_id++;
  Block block = Block::make(id, std::move(command), cwd, rows, cols, now(), std::move(spare_rows_));
  block.terminal->set_shell_report_token(hook_token_);
  block.terminal->set_beep_handler(ring_bell_);
  spare_rows_.clear();
  block.started_at = block.created_at;
  block.status = BlockStatus::running();
  if (classify) foreground = ForegroundProgram::for_command(block.command);
  blocks.push_back(std::move(block));
  running_block = id;
  queue(session_event::BlocksChanged{});
}

std::string TerminalSessionState::command_line_above(std::size_t line) const {
  if (line == 0) return {};
  auto lines = terminal.primary_line_range(line - 1, line);
  return lines.empty() ? std::string()
                       : std::string(kelmora_common::ascii_trim(lines.front().text()));
}

void TerminalSessionState::on_prompt_mark(const kelmora_terminal::PromptMark& mark,
                                          const ColorTable& colors) {
  if (std::holds_alternative<kelmora_terminal::PromptStart>(mark) ||
      std::holds_alternative<kelmora_terminal::CommandStart>(mark)) {
    if (!first_prompt_seen) prompt_lines = terminal_output_lines(terminal, colors);
    return;
  }
  if (std::holds_alternative<kelmora_terminal::CommandExecuted>(mark)) {
    const kelmora_terminal::Grid& grid = terminal.primary();
    std::string text = command_line_above(grid.scrollback().size() + grid.cursor_row());
    if (running_block) {
      Block* block = find_block(*running_block);
      if (block && block->command.empty()) block->command = std::move(text);
      queue(session_event::BlocksChanged{});
    } else {
      const bool classify = !text.empty();
      open_block(std::move(text), classify);
    }
    return;
  }
  if (const auto* finished = std::get_if<kelmora_terminal::CommandFinished>(&mark)) {
    if (!first_prompt_seen) {
      first_prompt_seen = true;
      hook_deadline_.reset();
      prompt_lines = terminal_output_lines(terminal, colors);
      queue(session_event::SessionInfoChanged{});
    }
    if (!running_block) return;
    const BlockId id = *std::exchange(running_block, std::nullopt);
    Block* block = find_block(id);
    if (!block) return;
    if (block->started_at) block->duration_ms = elapsed_ms(*block->started_at, now());
    block->status = BlockStatus::finished(finished->exit_code);
    const bool log_pty = log_pty_enabled();
    const double rss_before = log_pty ? resident_memory().current_mb : 0;
    seal(*block, colors, true);
    auto context = std::make_shared<const BlockContextSnapshot>(
        build_block_context(block->id, block->command, block->cwd, finished->exit_code,
                            block->duration_ms, *block->output));
    block->context = context;
    if (log_pty) {
      kelmora_common::log_info(
          kSessionLogTarget, "[mem] block {} completed: snapshot {} lines, rss {:.0f}->{:.0f}MB",
          block->id, block->output->size(), rss_before, resident_memory().current_mb);
    }
    log_block_completed(*block, *context);
    foreground = foreground.command_ended();
    queue(session_event::BlocksChanged{});
    queue(session_event::BlockFinished{std::move(context)});
    return;
  }
  if (const auto* property = std::get_if<kelmora_terminal::PromptProperty>(&mark)) {
    if (property->key == "cwd" && !property->value.empty()) set_cwd(property->value);
  }
}

void TerminalSessionState::finalise_draining_block(const ColorTable& colors) {
  const std::optional<BlockId> id = std::exchange(draining_block, std::nullopt);
  if (!id) return;
  kelmora_common::log_debug(kSessionLogTarget, "[drain] finalising block {}", *id);
  const std::optional<std::int32_t> exit_code = std::exchange(pending_exit_code, std::nullopt);
  fence_tail.clear();
  Block* block = find_block(*id);
  if (!block) return;
  seal(*block, colors, true);
  auto context = std::make_shared<const BlockContextSnapshot>(build_block_context(
      block->id, block->command, block->cwd, exit_code, block->duration_ms, *block->output));
  block->context = context;
  log_block_completed(*block, *context);
  queue(session_event::BlocksChanged{});
  queue(session_event::BlockFinished{std::move(context)});
}

namespace {

// The hooks clear the screen as the shell starts a command, taking the echo of the typed
// line with it; a line the shell refused (a syntax error) never started, and its echo would
// show as the first line of its output.
std::string_view echo_of(const Block& block, bool shell_has_hooks, bool hooks_seen) {
  const bool echo_kept = shell_has_hooks && hooks_seen && !block.reported_by_shell;
  return echo_kept ? std::string_view(block.command) : std::string_view{};
}

}  // namespace

void TerminalSessionState::seal(Block& block, const ColorTable& colors, bool keep_spare_rows) {
  rows_freed_ += block.seal_output(colors, keep_spare_rows ? &spare_rows_ : nullptr,
                                   echo_of(block, shell_has_hooks_, hooks_seen));
}

SealedOutput TerminalSessionState::output_so_far(const Block& block,
                                                 const ColorTable& colors) const {
  return block.output_so_far(colors, echo_of(block, shell_has_hooks_, hooks_seen));
}

bool TerminalSessionState::take_memory_release() {
  if (rows_freed_ < kMemoryReleaseRows) return false;
  rows_freed_ = 0;
  return true;
}

// --- view-driven mutations ------------------------------------------------------------

void TerminalSessionState::resize(const PaneSize& size, PtyResizer& pty) {
  const bool same = size.cols == cols && size.rows == rows;
  cell_width = size.cell_width;
  cell_height = size.cell_height;
  viewport_width = size.viewport_width;
  viewport_height = size.viewport_height;
  if (same && !size.force) return;
  cols = size.cols;
  rows = size.rows;
  terminal.resize(rows, cols);
  if (running_block) {
    if (Block* block = find_block(*running_block); block && block->terminal) {
      block->terminal->resize(rows, cols);
      block->refresh_live_line_count();
    }
  }
  // An inline AI agent keeps the shell's size on an ordinary resize.
  if (size.force || foreground.kind != ForegroundProgram::Kind::AiCli) pty.resize(rows, cols);
  queue(session_event::Resized{});
  queue(session_event::ContentChanged{});
}

void TerminalSessionState::apply_clear(float gap_height) {
  // The clear command's own block stops running here, and its prompt report, still to come,
  // must not end a command submitted meanwhile. Any other running block is a newer command's:
  // the clear is applied after the stream, which may have moved on.
  if (running_block && !blocks.empty() && blocks.back().id == *running_block &&
      is_clear_command(blocks.back().command)) {
    cleared_block_ = std::exchange(running_block, std::nullopt);
  }
  clear_requested = false;
  ClearGap gap;
  if (!blocks.empty()) {
    const Block& newest = blocks.back();
    if (is_clear_command(newest.command)) {
      gap.clear_block = newest.id;
      if (blocks.size() > 1) gap.after_block = blocks[blocks.size() - 2].id;
    } else {
      gap.after_block = newest.id;
    }
  }
  gap.initial_height = std::isnan(gap_height) ? cell_height : std::max(cell_height, gap_height);
  gap.height = gap.initial_height;
  clear_gap = gap;
  if (clears_shown > 0) {
    --clears_shown;
  } else {
    wipe_prompt_terminal();
  }
  queue(session_event::BlocksChanged{});
}

void TerminalSessionState::shrink_clear_gap(std::span<const GapEntry> entries, float extra_height) {
  if (!clear_gap) return;
  std::size_t first = 0;
  if (clear_gap->after_block) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].command == clear_gap->after_block) {
        first = i + 1;
        break;
      }
    }
  }
  float sum = 0;
  for (std::size_t i = first; i < entries.size(); ++i) sum += entries[i].height;
  const bool any = first < entries.size();
  const float used = extra_height + (any ? sum + 24.0f : 0.0f);
  const float remaining =
      std::clamp(clear_gap->initial_height - used, 0.0f, clear_gap->initial_height);
  if (std::fabs(clear_gap->height - remaining) > 0.01f) {
    clear_gap->height = remaining;
    if (remaining <= 0.5f) {
      clear_gap.reset();
      queue(session_event::BlocksChanged{});
    }
  }
}

namespace {

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::size_t SharedSession::feed_output(std::span<const std::uint8_t> chunk,
                                       const ColorTable& colors) {
  const std::size_t total = chunk.size();
  bool release_memory = false;
  while (!chunk.empty()) {
    std::size_t fed = 0;
    std::chrono::nanoseconds held{0};
    const bool cpu_timed = time_holds_in_cpu_;
    {
      std::lock_guard lock(mutex);
      const auto wall_start = std::chrono::steady_clock::now();
      const auto cpu_start = cpu_timed ? thread_cpu_time() : std::chrono::nanoseconds{0};
      fed = state.feed(chunk, colors, work_per_hold_);
      held =
          cpu_timed ? thread_cpu_time() - cpu_start : std::chrono::steady_clock::now() - wall_start;
      release_memory = state.take_memory_release() || release_memory;
    }
    time_holds_in_cpu_ = held >= kFeedHoldTarget / 4;
    chunk = chunk.subspan(fed);
    holds_.fetch_add(1, std::memory_order_relaxed);
    // A wall-clock hold that came out long may hold time the thread was not running: it is
    // neither counted nor acted on, and the next hold is timed in CPU time to find out.
    if (!cpu_timed && time_holds_in_cpu_) continue;
    if (held > kFeedHoldTarget) {
      work_per_hold_ = std::max(kFeedWorkMin, work_per_hold_ / 2);
    } else if (!chunk.empty() && held < kFeedHoldTarget / 2) {
      work_per_hold_ = std::min(kFeedWorkMax, work_per_hold_ * 2);
    }
    if (held.count() > longest_hold_ns_.load(std::memory_order_relaxed)) {
      longest_hold_ns_.store(held.count(), std::memory_order_relaxed);
      longest_hold_bytes_.store(fed, std::memory_order_relaxed);
    }
    if (held > kFrameTime) {
      holds_over_frame_.fetch_add(1, std::memory_order_relaxed);
      kelmora_common::log_debug(kSessionLogTarget,
                                "[pty] output held the session for {} us ({} bytes)",
                                held.count() / 1000, fed);
    }
  }
  // A long output's rows were freed into this thread's arena, which keeps them resident
  // until they are given back; that is done with the lock let go, so no frame waits on it,
  // and where the owner says, so that the output after it is not held back either.
  if (release_memory) {
    if (release_memory_) {
      release_memory_();
    } else {
      kelmora_common::release_free_memory();
    }
  }
  return total;
}

FeedHoldReport SharedSession::feed_hold_report() const {
  FeedHoldReport report;
  report.longest = std::chrono::nanoseconds(longest_hold_ns_.load(std::memory_order_relaxed));
  report.longest_bytes = longest_hold_bytes_.load(std::memory_order_relaxed);
  report.holds = holds_.load(std::memory_order_relaxed);
  report.over_frame = holds_over_frame_.load(std::memory_order_relaxed);
  return report;
}

void TerminalSessionState::set_title(std::string_view text) {
  if (is_noise_title(text)) return;
  title = std::string(text);
}

}  // namespace kelmora::terminal::model
