#pragma once

#include <memory>

#include "kelmora/agent/context/context_builder.hpp"

namespace kelmora::agent::context {

// The process-wide code index as the context builder asks it.
std::unique_ptr<CodeSearch> index_manager_code_search();

}  // namespace kelmora::agent::context
