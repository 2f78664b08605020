#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelmora/theme/theme_file.hpp"
#include "kelmora_common/error.hpp"

namespace kelmora::theme::detail {

// A theme document as written, before its colours are read.
struct RawGradient {
  std::string top;
  std::optional<std::string> bottom;
};

// A solid colour string or a gradient.
using RawBackground = std::variant<std::string, RawGradient>;

// Black, red, green, yellow, blue, magenta, cyan, white.
using RawAnsi = std::array<std::string, 8>;

struct RawTermColors {
  RawAnsi normal;
  RawAnsi bright;
};

struct RawTheme {
  std::string accent;
  RawBackground background;
  std::string foreground;
  std::optional<std::string> details;
  RawTermColors terminal_colors;
  std::optional<BackgroundImageRecord> background_image;
};

// Reads exactly one YAML document as a theme. Every record may be a mapping (known keys
// matched exactly, each at most once, others ignored) or a sequence of its values in
// field order (optional ones may be left off the end).
kelmora_common::Result<RawTheme> parse_raw_theme(std::string_view text);

}  // namespace kelmora::theme::detail
