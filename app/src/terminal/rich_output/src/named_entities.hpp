#pragma once

// The HTML5 named character references, from a table generated at build time.

#include <optional>
#include <string_view>

namespace kelmora::terminal::rich_output {

// The characters `name` (without its '&' and ';', case-sensitive) stands for; none for a
// name HTML does not define.
std::optional<std::string_view> named_entity_text(std::string_view name);

}  // namespace kelmora::terminal::rich_output
