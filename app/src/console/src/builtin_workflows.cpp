#include "builtin_workflows.hpp"

#include <array>

namespace kelmora::console {

namespace {

constexpr std::array kFiles = {
    BuiltinWorkflowFile{"android/adb_root_emulator.yaml", R"(---
name: Root your emulator
command: adb root
tags: ["android"]
description: Restarts adb with root permissions on an emulator
shells: []
)"},
    BuiltinWorkflowFile{"android/pull_file_from_android_device.yaml", R"(---
name: Pull file from Android device
command: "adb pull {{android_file_path}} {{local_file_path}}"
tags: ["android"]
description: Copies a file from the connected device to this machine
arguments:
  - name: android_file_path
    description: Path of the file on the device
    default_value: ~
  - name: local_file_path
    description: Where to store the file
    default_value: ~
shells: []
)"},
    BuiltinWorkflowFile{"code/open_a_path_in_vs_code.yaml", R"(---
name: Open a path in VS Code
command: "code {{path}}"
tags: ["vscode"]
description: Opens a file or folder in Visual Studio Code
arguments:
  - name: path
    description: The file or folder to open
    default_value: "."
shells: []
)"},
    BuiltinWorkflowFile{"docker/prune_all_docker_data.yaml", R"(---
name: Prune all Docker data
command: docker system prune --all --volumes
tags: ["docker"]
description: Removes stopped containers, unused networks, images and volumes
shells: []
)"},
    BuiltinWorkflowFile{"git/delete_local_git_branch.yaml", R"(---
name: Delete local git branch
command: "git branch -d {{branch_name}}"
tags: ["git"]
description: Deletes a branch that has been merged
arguments:
  - name: branch_name
    description: The branch to delete
    default_value: ~
shells: []
)"},
    BuiltinWorkflowFile{"git/squash_last_n_commits_together.yaml", R"(---
name: Squash last n commits together
command: "git reset --soft HEAD~{{num_commits}} && git commit"
tags: ["git"]
description: Folds the last commits into one new commit
arguments:
  - name: num_commits
    description: How many commits to squash
    default_value: "2"
shells: []
)"},
    BuiltinWorkflowFile{"shell/kill_processes_at_port.yaml", R"(---
name: Kill processes at port
command: "lsof -ti tcp:{{port}} | xargs kill"
tags: ["shell"]
description: Stops every process listening on a port
arguments:
  - name: port
    description: The port number
    default_value: "3000"
shells: []
)"},
    BuiltinWorkflowFile{"shell/make_a_dir_and_change_into.yaml", R"(---
name: Make a directory and change into it
command: "mkdir -p {{directory}} && cd {{directory}}"
tags: ["shell"]
description: Creates a directory with its parents and enters it
arguments:
  - name: directory
    description: The directory to create
    default_value: ~
shells: []
)"},
};

}  // namespace

std::span<const BuiltinWorkflowFile> builtin_workflow_files() {
  return kFiles;
}

}  // namespace kelmora::console
