#pragma once

#include <vector>

#include "kelmora/theme/catalogue.hpp"

namespace kelmora::theme {

// The catalogue without user files, built once for the whole test program.
const std::vector<ThemeEntry>& list_without_user_files();

}  // namespace kelmora::theme
