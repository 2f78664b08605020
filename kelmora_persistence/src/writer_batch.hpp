#pragma once

#include <vector>

#include "kelmora_persistence/write_request.hpp"

namespace kelmora_persistence::detail {

// The requests the writer took from its channel in one go, in the order sent.
using Batch = std::vector<WriteRequest>;

// A newer layout replaces the whole stored layout, so only the last one of a batch is
// worth writing; it keeps its own place among the other requests.
Batch drop_superseded_layouts(Batch batch);

}  // namespace kelmora_persistence::detail
