#pragma once

// The parser's state machine. Included by the sources that drive a parser with their
// performer (the terminal, and tests with a recording performer).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kelmora_terminal/vt_parser.hpp"

namespace kelmora_terminal {

inline constexpr char32_t kReplacementChar = 0xFFFD;

inline void VtParser::enter_escape() {
  state_ = State::Escape;
  intermediate_count_ = 0;
}

inline void VtParser::enter_csi() {
  state_ = State::Csi;
  param_count_ = 0;
  sub_params_ = 0;
  param_open_ = false;
  pending_separator_ = 0;
  has_marker_ = false;
  marker_ = 0;
  intermediate_count_ = 0;
}

inline bool VtParser::push_param() {
  if (param_count_ >= kMaxParams) {
    state_ = State::CsiIgnore;
    return false;
  }
  if (pending_separator_ == ':') sub_params_ |= 1u << param_count_;
  params_[param_count_++] = 0;
  pending_separator_ = 0;
  return true;
}

inline std::span<const std::uint8_t> VtParser::string_body() const {
  return {reinterpret_cast<const std::uint8_t*>(string_buf_.data()), string_buf_.size()};
}

inline void VtParser::enter_string(StringKind kind, State state) {
  string_kind_ = kind;
  string_buf_.clear();
  state_ = state;
}

inline const std::uint8_t* end_of_printable(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes the printable ones are those above 0x1F and
  // below 0x7F (bytes from 0x80 on are negative).
  const __m128i above = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, del));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(printable));
    if (mask != 0xFFFF) return p + std::countr_one(mask);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: each test below flags the bytes it rejects, and the lowest
    // flag of each is exact (a borrow only reaches the bytes after a flagged one), so the
    // lowest flag of all is the first byte that is not printable.
    constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101;
    constexpr std::uint64_t kHighs = 0x8080'8080'8080'8080;
    while (end - p >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, sizeof w);
      const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
      const std::uint64_t del = w ^ (kOnes * 0x7F);
      const std::uint64_t is_del = (del - kOnes) & ~del & kHighs;
      const std::uint64_t rejected = below_space | is_del | (w & kHighs);
      if (rejected != 0) return p + std::countr_zero(rejected) / 8;
      p += 8;
    }
  }
  while (p < end && *p >= 0x20 && *p < 0x7F) ++p;
  return p;
}

inline const std::uint8_t* VtParser::csi_params(const std::uint8_t* p, const std::uint8_t* end) {
  // The state lives in locals while the bytes are read: stores through the byte pointer
  // could alias the members, which would be reloaded after every byte otherwise.
  std::size_t count = param_count_;
  bool open = param_open_;
  std::uint32_t value = open ? params_[count - 1] : 0;
  std::uint8_t separator = pending_separator_;
  std::uint32_t subs = sub_params_;
  bool ignored = false;
  for (; p < end; ++p) {
    const std::uint8_t b = *p;
    const bool digit = b >= '0' && b <= '9';
    if (!digit && b != ';' && b != ':') break;
    if (!open) {
      // A digit opens a parameter, a separator with none open adds an empty one.
      if (count >= kMaxParams) {
        ignored = true;
        ++p;
        break;
      }
      if (separator == ':') subs |= 1u << count;
      separator = 0;
      value = 0;
      ++count;
    }
    if (digit) {
      open = true;
      value = std::min<std::uint32_t>(value * 10 + (b - '0'), 65535);
      continue;
    }
    params_[count - 1] = static_cast<std::uint16_t>(value);
    open = false;
    separator = b;
    if (count >= kMaxParams) {
      ignored = true;
      ++p;
      break;
    }
  }
  if (open) params_[count - 1] = static_cast<std::uint16_t>(value);
  param_count_ = count;
  param_open_ = open;
  pending_separator_ = separator;
  sub_params_ = subs;
  if (ignored) state_ = State::CsiIgnore;
  return p;
}

template <typename Performer>
bool VtParser::pause_requested(Performer& performer) {
  if constexpr (requires { performer.take_pause(); }) {
    return performer.take_pause();
  } else {
    return false;
  }
}

template <typename Performer>
std::size_t VtParser::advance(Performer& performer, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (p != bytes.data() && pause_requested(performer)) {
      return static_cast<std::size_t>(p - bytes.data());
    }
    if (state_ == State::Ground && utf8_remaining_ == 0) {
      // Printable ASCII goes to the performer in runs.
      const std::uint8_t* run = end_of_printable(p, end);
      if (run != p) {
        performer.print_ascii(std::span<const std::uint8_t>(p, static_cast<std::size_t>(run - p)));
        p = run;
        continue;
      }
      if (*p < 0x20 && *p != 0x1B) {
        // Carriage returns and line feeds, between nearly all runs of text.
        performer.execute(*p++);
        continue;
      }
      if (*p == 0x1B && end - p >= 2 && p[1] == '[') {
        // ESC [ in one step: the escape state would only empty the intermediates, which
        // entering the sequence does as well.
        enter_csi();
        p += 2;
        continue;
      }
      if (*p >= 0xC2 && *p <= 0xF4) {
        // A whole UTF-8 sequence in the buffer is decoded at once.
        const std::uint8_t lead = *p;
        const std::size_t len = lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
        if (static_cast<std::size_t>(end - p) >= len) {
          char32_t c = lead & (len == 2 ? 0x1F : (len == 3 ? 0x0F : 0x07));
          bool continuation = true;
          for (std::size_t k = 1; k < len; ++k) {
            continuation = continuation && (p[k] & 0xC0) == 0x80;
            c = (c << 6) | (p[k] & 0x3F);
          }
          if (continuation) {
            const bool valid = len == 2 || (len == 3 ? c >= 0x800 && (c < 0xD800 || c > 0xDFFF)
                                                     : c >= 0x10000 && c <= 0x10FFFF);
            performer.print(valid ? c : kReplacementChar);
            p += len;
            continue;
          }
        }
      }
      ground(performer, *p++);
      continue;
    }
    if (state_ == State::OscString || state_ == State::ApcString || state_ == State::DcsString) {
      // String bodies are copied in runs up to the next byte that needs a decision.
      const std::uint8_t* run = p;
      while (run < end && *run >= 0x20 && *run != 0x1B) ++run;
      if (run != p) {
        const std::size_t room = kMaxStringBytes - string_buf_.size();
        const std::size_t n = std::min(room, static_cast<std::size_t>(run - p));
        string_buf_.append(reinterpret_cast<const char*>(p), n);
        p = run;
        continue;
      }
    }
    if (state_ == State::Csi) {
      // Parameter digits and separators, the bulk of a sequence, without a step each.
      p = csi_params(p, end);
      if (p == end) break;
    }
    const std::uint8_t b = *p++;
    switch (state_) {
      case State::Ground:
        ground(performer, b);
        break;
      case State::Escape:
        escape(performer, b);
        break;
      case State::EscapeIntermediate:
        if (b >= 0x20 && b <= 0x2F) {
          if (intermediate_count_ < kMaxIntermediates) intermediates_[intermediate_count_++] = b;
        } else if (b == 0x1B) {
          enter_escape();
        } else {
          state_ = State::Ground;
          if (b >= 0x30 && b <= 0x7E) {
            performer.esc_dispatch(
                std::span<const std::uint8_t>(intermediates_.data(), intermediate_count_), b);
          }
        }
        break;
      case State::Csi:
        csi(performer, b);
        break;
      case State::CsiIgnore:
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
        } else if (b == 0x1B) {
          enter_escape();
        }
        break;
      case State::OscString:
      case State::ApcString:
      case State::DcsString:
        string_byte(performer, b);
        break;
      case State::IgnoredString:
        if (b == 0x18 || b == 0x1A) {
          state_ = State::Ground;
        } else if (b == 0x1B) {
          state_ = State::StringEscape;
        }
        break;
      case State::StringEscape:
        if (b == 0x5C) {
          state_ = State::Ground;
          if (string_kind_ != StringKind::Ignored) {
            performer.string_dispatch(string_kind_, string_body());
          }
          string_buf_.clear();
        } else {
          string_buf_.clear();
          enter_escape();
          escape(performer, b);
        }
        break;
    }
  }
  return bytes.size();
}

template <typename Performer>
void VtParser::ground(Performer& performer, std::uint8_t b) {
  if (utf8_remaining_ > 0) {
    if (b >= 0x80 && b <= 0xBF) {
      utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
      if (--utf8_remaining_ == 0) {
        const char32_t c = utf8_value_;
        bool valid = true;
        if (utf8_length_ == 3) {
          valid = c >= 0x800 && (c < 0xD800 || c > 0xDFFF);
        } else if (utf8_length_ == 4) {
          valid = c >= 0x10000 && c <= 0x10FFFF;
        }
        performer.print(valid ? c : kReplacementChar);
      }
      return;
    }
    utf8_remaining_ = 0;
    performer.print(kReplacementChar);
  }
  if (b == 0x1B) {
    enter_escape();
  } else if (b < 0x20 || b == 0x7F) {
    performer.execute(b);
  } else if (b < 0x7F) {
    performer.print(static_cast<char32_t>(b));
  } else if (b >= 0xC2 && b <= 0xDF) {
    utf8_value_ = b & 0x1F;
    utf8_length_ = 2;
    utf8_remaining_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_value_ = b & 0x0F;
    utf8_length_ = 3;
    utf8_remaining_ = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_value_ = b & 0x07;
    utf8_length_ = 4;
    utf8_remaining_ = 3;
  } else {
    performer.print(kReplacementChar);
  }
}

template <typename Performer>
void VtParser::escape(Performer& performer, std::uint8_t b) {
  switch (b) {
    case 0x1B:
      enter_escape();
      return;
    case 'P':
      enter_string(StringKind::Dcs, State::DcsString);
      return;
    case 'X':
    case '^':
      enter_string(StringKind::Ignored, State::IgnoredString);
      return;
    case ']':
      enter_string(StringKind::Osc, State::OscString);
      return;
    case '_':
      enter_string(StringKind::Apc, State::ApcString);
      return;
    case '[':
      enter_csi();
      return;
    default:
      break;
  }
  if (b >= 0x20 && b <= 0x2F) {
    intermediates_[0] = b;
    intermediate_count_ = 1;
    state_ = State::EscapeIntermediate;
  } else if (b < 0x20) {
    performer.execute(b);
  } else {
    state_ = State::Ground;
    performer.esc_dispatch(std::span<const std::uint8_t>(), b);
  }
}

template <typename Performer>
void VtParser::csi(Performer& performer, std::uint8_t b) {
  if (b >= '0' && b <= '9') {
    if (!param_open_) {
      if (!push_param()) return;
      param_open_ = true;
    }
    const std::uint32_t value = params_[param_count_ - 1] * 10u + (b - '0');
    params_[param_count_ - 1] = static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 65535));
  } else if (b >= '<' && b <= '?') {
    if (param_count_ == 0 && !has_marker_) {
      has_marker_ = true;
      marker_ = b;
    } else {
      state_ = State::CsiIgnore;
    }
  } else if (b == ':' || b == ';') {
    if (!param_open_ && !push_param()) return;
    param_open_ = false;
    pending_separator_ = b;
    if (param_count_ >= kMaxParams) state_ = State::CsiIgnore;
  } else if (b == 0x1B) {
    enter_escape();
  } else if (b >= 0x40 && b <= 0x7E) {
    // A separator last leaves room for one parameter, so the push cannot fail.
    if (pending_separator_ != 0) push_param();
    state_ = State::Ground;
    performer.csi_dispatch(
        std::span<const std::uint16_t>(params_.data(), param_count_), sub_params_, has_marker_,
        marker_, std::span<const std::uint8_t>(intermediates_.data(), intermediate_count_), b);
  } else if (b < 0x20) {
    performer.execute(b);
  } else if (b <= 0x2F) {
    if (intermediate_count_ < kMaxIntermediates) {
      intermediates_[intermediate_count_++] = b;
    } else {
      state_ = State::CsiIgnore;
    }
  } else {
    state_ = State::CsiIgnore;
  }
}

template <typename Performer>
void VtParser::string_byte(Performer& performer, std::uint8_t b) {
  if (b == 0x07) {
    if (state_ == State::OscString) {
      state_ = State::Ground;
      performer.string_dispatch(StringKind::Osc, string_body());
      string_buf_.clear();
    }
  } else if (b == 0x18 || b == 0x1A) {
    string_buf_.clear();
    state_ = State::Ground;
  } else if (b == 0x1B) {
    state_ = State::StringEscape;
  } else if ((b >= 0x20 || ((b == '\n' || b == '\t') && keeps_layout_controls())) &&
             string_buf_.size() < kMaxStringBytes) {
    string_buf_.push_back(static_cast<char>(b));
  }
}

inline bool VtParser::keeps_layout_controls() const {
  // The shell hooks' reports carry command lines, whose line breaks and tabs are part of
  // the text; every other string drops its control bytes. The carriage return the
  // terminal driver puts before each line feed is still dropped.
  return state_ == State::OscString && std::string_view(string_buf_).starts_with("7979;");
}

}  // namespace kelmora_terminal
