/*
 * Turns key presses into Vim-style editing effects. A key goes to the handler for the current
 * mode, which updates VimState at once and returns the cursor moves, deletions and insertions as
 * effects; the text itself is never changed here. In Normal mode, digits and the first key of a
 * two-key command are kept in the state until a later key completes them. Cursor positions are
 * character indexes into the decoded text of VimContext.
 */
#include "input_editor/vim.hpp"

#include <algorithm>
#include <limits>

#include "chars.hpp"
#include "input_editor/text_metrics.hpp"

namespace kelmora::console::input_editor {
namespace {

using namespace vim;
using Effects = std::vector<VimEffect>;

// Finds line bounds around one position. It refers to the text without copying it, so the text
// must outlive it, and `at` must not exceed the length because start() reads backwards from it.
struct Lines {
  const std::u32string& text;
  std::size_t at;  // min(cursor, length)

  std::size_t start() const {
    std::size_t i = at;
    while (i > 0 && text[i - 1] != '\n') --i;
    return i;
  }
  std::size_t end_from(std::size_t from) const {
    std::size_t i = std::min(from, text.size());
    while (i < text.size() && text[i] != '\n') ++i;
    return i;
  }
  std::size_t end() const { return end_from(at); }
  // [start, end) of n lines from the cursor's line, line breaks included.
  std::pair<std::size_t, std::size_t> range(std::uint32_t n) const {
    const std::size_t s = start();
    std::size_t e = s;
    // In "a\nb\nc" with the cursor on the first line, n = 2 moves e from 0 to 2 to 4, giving {0,
    // 4}. A count larger than the lines left stops at the end of the text.
    for (std::uint32_t i = 0; i < n && e < text.size(); ++i) {
      e = end_from(e);
      if (e < text.size()) ++e;
    }
    return {s, e};
  }
};

// The start of logical line n (1-based), or the end of the text.
std::size_t line_n(const std::u32string& text, std::uint32_t n) {
  if (n <= 1) return 0;
  std::uint32_t breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && ++breaks == n - 1) return i + 1;
  }
  return text.size();
}

// The lower bound is applied last, so an empty text, where the callers' hi is -1, still gives 0.
std::size_t clamp_signed(std::int64_t v, std::int64_t hi) {
  return static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(v, hi)));
}

// A run of blanks uses up one step of the count, as a word does: from 0 in "foo bar", n = 1 ends
// at 3 and n = 2 at 4.
std::size_t word_range_end(const VimContext& cx, std::uint32_t n) {
  std::size_t end = cx.cursor;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t next = word_end_boundary(cx.text, end);
    // Without this stop a huge count would spin at the end of the text or on punctuation.
    if (next == end) break;
    end = next;
  }
  return std::min(end, cx.text.size());
}

std::string slice(const std::u32string& text, std::size_t start, std::size_t end) {
  // The end is clamped before the start, so the length below cannot wrap around.
  end = std::min(end, text.size());
  start = std::min(start, end);
  return encode(std::u32string_view(text).substr(start, end - start));
}

// The one-character command a key stands for: letters follow shift and caps lock.
char32_t command_char(const pembraui_core::core::Keystroke& key, bool shift) {
  const auto chars = decode(key.key);
  // Keys with longer names, such as "escape" or "left", give 0, which callers take as a sign to
  // look at the name.
  if (chars.size() != 1) return 0;
  char32_t c = chars[0];
  // Shift and caps lock cancel each other out: "a" with just one of them gives 'A', with both it
  // stays 'a'.
  if (c >= 'a' && c <= 'z' && shift != key.caps_lock) c = c - 'a' + 'A';
  return c;
}

// Lets the arrow keys and End share the code of the letter commands; 0 means the key has no such
// meaning.
char32_t named_as_command(std::string_view key) {
  if (key == "left") return 'h';
  if (key == "right") return 'l';
  if (key == "up") return 'k';
  if (key == "down") return 'j';
  if (key == "end") return '$';
  return 0;
}

// Runs a Normal mode command that needs no second key, or arms the operator of one that does.
// Shift is a parameter of its own because complete_operator passes false instead of the key's
// state.
VimKeyResult single_command(VimState& state, const pembraui_core::core::Keystroke& key, bool shift,
                            std::uint32_t n, const VimContext& cx) {
  const std::size_t len = cx.text.size();
  const std::int64_t last = static_cast<std::int64_t>(len) - 1;
  const Lines lines{cx.text, std::min(cx.cursor, len)};
  char32_t c = command_char(key, shift);
  if (c == 0) {
    if (key.key == "home") return Effects{MoveCursor{lines.start()}};
    c = named_as_command(key.key);
    if (c == 0) return VimConsumed{};
  }
  // The mode changes in the state and is also reported, with SetMode placed after the cursor moves
  // and insertions.
  auto enter_insert = [&](Effects effects) -> VimKeyResult {
    state.mode = VimMode::Insert;
    effects.push_back(SetMode{VimMode::Insert});
    return effects;
  };
  switch (c) {
    case '$': {
      const std::size_t end = lines.end();
      // Normal mode rests on a character, so the target is the one before the break; the test for
      // 0 prevents an underflow.
      return Effects{MoveCursor{end == 0 ? 0 : end - 1}};
    }
    case '^':
      return Effects{MoveCursor{first_non_blank(cx.text, cx.cursor)}};
    case 'A':
      return enter_insert({MoveCursor{lines.end()}});
    case 'a':
      // Appending may put the cursor at len, one past the last character, which the Normal mode
      // moves h and l do not allow.
      return enter_insert({MoveCursor{std::min(cx.cursor + 1, len)}});
    case 'I':
      return enter_insert({MoveCursor{lines.start()}});
    case 'i':
      return enter_insert({});
    case 'o':
      return enter_insert({MoveCursor{lines.end()}, InsertText{"\n"}});
    case 'O':
      return enter_insert({MoveCursor{lines.start()}, InsertText{"\n"}});
    case 'G':
      return Effects{MoveCursor{line_n(cx.text, n)}};
    case 'h':
      // The move counts characters over the whole text, so it can cross line breaks. Signed
      // arithmetic lets 3h from position 1 reach -2, which is clamped to 0.
      return Effects{
          MoveCursor{clamp_signed(static_cast<std::int64_t>(cx.cursor) - std::int64_t{n}, last)}};
    case 'l':
      return Effects{
          MoveCursor{clamp_signed(static_cast<std::int64_t>(cx.cursor) + std::int64_t{n}, last)}};
    case 'j':
      // On the last line the key is consumed without effect; k does the same on the first.
      if (cx.cursor_line + 1 >= cx.line_count) return VimConsumed{};
      // The cap keeps the cast to a signed value in range, and its negation for k fits as well.
      return Effects{LineMove{static_cast<std::int32_t>(
          std::min<std::uint32_t>(n, std::numeric_limits<std::int32_t>::max()))}};
    case 'k':
      if (cx.cursor_line == 0) return VimConsumed{};
      return Effects{LineMove{-static_cast<std::int32_t>(
          std::min<std::uint32_t>(n, std::numeric_limits<std::int32_t>::max()))}};
    case 'w': {
      std::size_t pos = cx.cursor;
      for (std::uint32_t i = 0; i < n && pos < len; ++i) {
        pos = word_end_boundary(cx.text, pos);
        if (pos < len && is_white_space(cx.text[pos])) pos = word_end_boundary(cx.text, pos + 1);
      }
      return Effects{MoveCursor{std::min(pos, len)}};
    }
    case 'b': {
      std::size_t pos = cx.cursor;
      for (std::uint32_t i = 0; i < n && pos > 0; ++i) {
        pos = word_left_boundary(cx.text, pos - 1);
      }
      return Effects{MoveCursor{pos}};
    }
    case 'e': {
      std::size_t pos = cx.cursor;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t b = word_end_boundary(cx.text, pos < len ? pos + 1 : pos);
        const std::size_t next = b == 0 ? 0 : b - 1;
        // Once a step makes no progress, further repeats would give the same place, so a large
        // count ends early.
        if (next == pos) break;
        pos = next;
      }
      return Effects{MoveCursor{clamp_signed(static_cast<std::int64_t>(pos), last)}};
    }
    case 'x': {
      if (len == 0) return VimConsumed{};
      // A cursor past the end deletes the last character: in "abc" at 3, d is 2 and the range is
      // {2, 3}. The sum is made in 64 bits so that a huge count does not overflow before it is
      // capped at len.
      const std::size_t d = std::min(cx.cursor, len - 1);
      return Effects{
          Delete{d, static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{d} + n, len))}};
    }
    case 'X': {
      // The comparison comes before the unsigned subtraction, so a count beyond the cursor deletes
      // from 0.
      const std::size_t s = cx.cursor > n ? cx.cursor - n : 0;
      if (s == cx.cursor) return VimConsumed{};
      return Effects{Delete{s, cx.cursor}};
    }
    case 'p':
      if (state.register_text.empty()) return VimConsumed{};
      return Effects{InsertText{state.register_text}};
    case 'P':
      if (state.register_text.empty()) return VimConsumed{};
      return Effects{MoveCursor{cx.cursor == 0 ? 0 : cx.cursor - 1},
                     InsertText{state.register_text}};
    case 'u':
      return Effects{Undo{}};
    case 'v':
      state.mode = VimMode::Visual;
      return Effects{SetSelection{cx.cursor, cx.cursor}, SetMode{VimMode::Visual}};
    case 'V':
      state.mode = VimMode::VisualLine;
      return Effects{SetSelection{lines.start(), lines.end()}, SetMode{VimMode::VisualLine}};
    case 'c':
    case 'd':
    case 'y':
      // Nothing happens to the text yet: the next key that is not a digit reaches
      // complete_operator with this operator.
      state.pending_operator = static_cast<char>(c);
      state.pending_keys.push_back(static_cast<char>(c));
      return VimConsumed{};
    case 'g':
      state.pending_operator = 'g';
      return VimConsumed{};
    default:
      break;
  }
  if (decode(key.key).size() != 1) return VimConsumed{};
  if (shift) return VimConsumed{};
  // An unshifted character that is no command starts typing: the mode becomes Insert and the key
  // is passed through.
  state.mode = VimMode::Insert;
  return VimPassThrough{};
}

// Finishes a two-key command. A doubled c, d or y takes n whole lines with their breaks, and w
// takes the range from the cursor to word_range_end. By now normal_mode has cleared the pending
// operator, so it arrives as op.
VimKeyResult complete_operator(VimState& state, char op, const pembraui_core::core::Keystroke& key,
                               std::uint32_t n, const VimContext& cx) {
  const char32_t c = command_char(key, key.shift);
  const Lines lines{cx.text, std::min(cx.cursor, cx.text.size())};
  if (c == static_cast<char32_t>(op) && (op == 'c' || op == 'd' || op == 'y')) {
    const auto [start, end] = lines.range(n);
    if (op == 'y') {
      std::string text = slice(cx.text, start, end);
      // The yanked text goes both into the state, where p and P read it, and into the SetRegister
      // effect, which takes the local copy by move; the state must be filled first.
      state.register_text = text;
      state.mode = VimMode::Normal;
      return Effects{SetRegister{std::move(text)}, SetMode{VimMode::Normal}};
    }
    if (op == 'c') {
      state.mode = VimMode::Insert;
      return Effects{Delete{start, end}, SetMode{VimMode::Insert}};
    }
    state.mode = VimMode::Normal;
    return Effects{Delete{start, end}};
  }
  if (c == 'w' && (op == 'c' || op == 'd' || op == 'y')) {
    const std::size_t end = word_range_end(cx, n);
    if (op == 'y') {
      std::string text = slice(cx.text, cx.cursor, end);
      state.register_text = text;
      state.mode = VimMode::Normal;
      return Effects{SetRegister{std::move(text)}, SetMode{VimMode::Normal}};
    }
    if (op == 'c') {
      state.mode = VimMode::Insert;
      return Effects{Delete{cx.cursor, end}, SetMode{VimMode::Insert}};
    }
    return Effects{Delete{cx.cursor, end}};
  }
  if (op == 'g' && c == 'g') return Effects{MoveCursor{line_n(cx.text, n)}};
  return single_command(state, key, false, n, cx);
}

VimKeyResult normal_mode(VimState& state, const pembraui_core::core::Keystroke& key,
                         const VimContext& cx) {
  // Every digit belongs to the count, 0 included, so 0 is no command here. A pending operator is
  // left alone, which is how "d2w" reaches complete_operator with n = 2.
  if (key.key.size() == 1 && key.key[0] >= '0' && key.key[0] <= '9') {
    // Typing 1 then 2 gives 1, then 12. The product is made in 64 bits and held at the 32-bit
    // maximum, so a long run of digits cannot wrap to a small count.
    const std::uint64_t next = std::uint64_t{state.count} * 10 + (key.key[0] - '0');
    state.count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(next, std::numeric_limits<std::uint32_t>::max()));
    state.pending_keys.push_back(key.key[0]);
    return VimConsumed{};
  }
  const std::uint32_t n = std::max<std::uint32_t>(state.count, 1);
  const auto op = state.pending_operator;
  // The state is cleared before the command runs, because single_command may arm a new operator
  // that a later reset would wipe out. The values still needed were copied above.
  state.count = 0;
  state.pending_operator.reset();
  state.pending_keys.clear();
  if (op) return complete_operator(state, *op, key, n, cx);
  return single_command(state, key, key.shift, n, cx);
}

// Works on the selection reported in VimContext. Digits are consumed without building a count, so
// moves go one step at a time.
VimKeyResult visual_mode(VimState& state, const pembraui_core::core::Keystroke& key,
                         const VimContext& cx) {
  const std::size_t len = cx.text.size();
  char32_t c = command_char(key, key.shift);
  if (c == 0) {
    if (key.key == "escape") {
      state.mode = VimMode::Normal;
      return Effects{ClearSelection{}, SetMode{VimMode::Normal}};
    }
    c = named_as_command(key.key);
    if (c == '$') c = 0;
  }
  // The cursor is the moving end and the other end of the selection is the anchor. With [2, 5) and
  // the cursor at 5, l gives {2, 6}; with the cursor at 2, h gives {5, 1}. Without a selection the
  // cursor itself becomes the anchor. The head may reach len, so that the last character can be
  // selected.
  auto extend = [&](std::int64_t d) -> VimKeyResult {
    const std::size_t head =
        clamp_signed(static_cast<std::int64_t>(cx.cursor) + d, static_cast<std::int64_t>(len));
    std::size_t anchor = cx.cursor;
    if (cx.has_selection) {
      anchor = cx.cursor == cx.selection_start ? cx.selection_end : cx.selection_start;
    }
    return Effects{SetSelection{anchor, head}};
  };
  switch (c) {
    case 'd':
    case 'x':
      if (!cx.has_selection) return VimConsumed{};
      state.mode = VimMode::Normal;
      return Effects{Delete{cx.selection_start, cx.selection_end}, ClearSelection{},
                     SetMode{VimMode::Normal}};
    case 'y': {
      if (!cx.has_selection) return VimConsumed{};
      std::string text = slice(cx.text, cx.selection_start, cx.selection_end);
      state.register_text = text;
      state.mode = VimMode::Normal;
      return Effects{SetRegister{std::move(text)}, ClearSelection{}, SetMode{VimMode::Normal}};
    }
    case 'h':
      return extend(-1);
    case 'l':
      return extend(1);
    case 'j':
      return Effects{LineMove{1}};
    case 'k':
      return Effects{LineMove{-1}};
    default:
      return VimConsumed{};
  }
}

}  // namespace

// Entry point for a key press. Ctrl and cmd combinations are passed through before the mode is
// looked at, leaving a pending count or operator as it was.
VimKeyResult vim_handle_key(VimState& state, const pembraui_core::core::Keystroke& key,
                            const VimContext& cx) {
  if (key.ctrl || key.cmd) return VimPassThrough{};
  switch (state.mode) {
    case VimMode::Insert:
      if (key.key == "up") {
        // Up leaves the text for the history only from the first line, and down only from the
        // last; elsewhere they stay ordinary cursor keys.
        if (cx.cursor_line == 0) return Effects{HistoryOlder{}};
        return VimPassThrough{};
      }
      if (key.key == "down") {
        if (cx.cursor_line + 1 >= cx.line_count) return Effects{HistoryNewer{}};
        return VimPassThrough{};
      }
      if (key.key == "escape") {
        state.mode = VimMode::Normal;
        Effects effects;
        // Insert mode allows the cursor after the last character, while Normal mode rests on one.
        // In "abc", Escape at 3 moves to 2 first; an empty text has no character to move to.
        if (!cx.text.empty() && cx.cursor >= cx.text.size()) {
          effects.push_back(MoveCursor{cx.text.size() - 1});
        }
        effects.push_back(SetMode{VimMode::Normal});
        return effects;
      }
      return VimPassThrough{};
    case VimMode::Normal:
      return normal_mode(state, key, cx);
    case VimMode::Visual:
    case VimMode::VisualLine:
      return visual_mode(state, key, cx);
  }
  return VimConsumed{};
}

// The views point at string literals, so a caller may keep them.
std::string_view vim_hint_text(VimMode mode) {
  switch (mode) {
    case VimMode::Normal:
      return "NORMAL — x delete char · dd delete line · h/j/k/l move · i insert · text stays "
             "here until you press Enter";
    case VimMode::Insert:
      return "INSERT — type normally · Esc → NORMAL (then x deletes, dd deletes line, i to type "
             "again)";
    case VimMode::Visual:
    case VimMode::VisualLine:
      return "VISUAL — x or d delete selection · y yank · Esc → NORMAL";
  }
  return "";
}

}  // namespace kelmora::console::input_editor
