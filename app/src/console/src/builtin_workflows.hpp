#pragma once

#include <span>
#include <string_view>

namespace kelmora::console {

struct BuiltinWorkflowFile {
  std::string_view key;  // "<tool>/<file>.yaml"
  std::string_view text;
};

// The compiled-in workflow files in load order: by folder, then file name.
std::span<const BuiltinWorkflowFile> builtin_workflow_files();

}  // namespace kelmora::console
