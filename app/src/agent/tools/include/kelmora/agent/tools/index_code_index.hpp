#pragma once

#include <memory>

#include "kelmora/agent/tools/services.hpp"

namespace kelmora::agent::tools {

// The process-wide code index as the codebase search sees it (target
// kelmora_agent_tools_index).
std::shared_ptr<CodeIndex> index_manager_code_index();

}  // namespace kelmora::agent::tools
