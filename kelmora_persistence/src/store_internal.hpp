#pragma once

#include "kelmora_persistence/database.hpp"
#include "kelmora_persistence/records.hpp"

namespace kelmora_persistence::detail {

// Replaces the stored layout in one transaction; on failure the previous layout stays.
Result<void> save_layout(Database& db, const SessionLayout& layout);

}  // namespace kelmora_persistence::detail
