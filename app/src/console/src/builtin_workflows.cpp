#include "builtin_workflows.hpp"

namespace kelmora::console {

namespace {

// Written by scripts/gen_builtin_workflows.py in load order: by folder, then file.
constexpr BuiltinWorkflowFile kFiles[] = {
#include "builtin_workflows_files.inc"
};

}  // namespace

std::span<const BuiltinWorkflowFile> builtin_workflow_files() {
  return kFiles;
}

}  // namespace kelmora::console
