#include "kelmora/agent/tools/place_policy.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/testing/text_files.hpp"

namespace kelmora::agent::tools {
namespace {

namespace fs = std::filesystem;

using kelmora_common::testing::write_text_file;

// A repository with a submodule's git directory, a worktree's, a folder laid out as one
// that a ".git" file points at, a folder of programs on PATH, and the home folder's own
// hidden files beside a project's dot-files.
class PlacePolicyTest : public ::testing::Test {
 protected:
  PlacePolicyTest() {
    home_dir = fs::canonical(home.home());
    project = home_dir / "proj";
    write_text_file(project / "src/a.txt", "a\n");
    write_text_file(project / ".eslintrc", "{}\n");
    write_text_file(project / ".git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(project / ".git/objects");
    fs::create_directories(project / ".git/refs");
    write_text_file(project / ".git/modules/lib/config", "[core]\n");
    write_text_file(project / ".git/worktrees/w/HEAD", "ref: refs/heads/w\n");
    write_text_file(project / "store/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(project / "store/objects");
    fs::create_directories(project / "store/refs");
    write_text_file(project / "checkout/.git", "gitdir: ../store\n");
    fs::create_directory_symlink(project / ".git", project / "gitlink");
    for (const char* hidden : {".bash_history", ".config/gh/hosts.yml", ".cargo/credentials.toml",
                               ".vault-token", ".config/rclone/rclone.conf", ".m2/settings.xml"}) {
      write_text_file(home_dir / hidden, "TOKEN\n");
    }
    fs::create_directories(home_dir / ".local/bin");
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    ::setenv("PATH", ((home_dir / ".local/bin").native() + ":" + saved_path).c_str(), 1);
  }
  ~PlacePolicyTest() override { ::setenv("PATH", saved_path.c_str(), 1); }

  AgentSessionId session_at(const fs::path& root) {
    const auto session = AgentSessionId::random();
    register_session_workdir(root.native(), session);
    return session;
  }

  kelmora_common::testing::TempHome home;
  fs::path home_dir;
  fs::path project;
  std::string saved_path;
};

struct Call {
  const char* tool;
  std::string arguments;
  bool asks;
};

TEST_F(PlacePolicyTest, WritesIntoGitDirectoriesAndPathFoldersAsk) {
  const Call calls[] = {
      {"edit_file", R"({"path":".git/config","old_str":"a","new_str":"b"})", true},
      {"write_file", R"({"path":".git/modules/lib/config","content":"x"})", true},
      {"write_file", R"({"path":".git/worktrees/w/config.worktree","content":"x"})", true},
      {"write_file", R"({"path":"store/config","content":"x"})", true},
      {"write_file", R"({"path":"checkout/.git","content":"gitdir: /tmp"})", true},
      {"write_file", R"({"path":"gitlink/hooks/pre-commit","content":"x"})", true},
      {"batch_edit", R"({"edits":[{"path":"src/a.txt"},{"path":".git/config"}]})", true},
      {"apply_patch", "{\"patch\":\"+++ .git/config\\n@@ -1 +1 @@\\n-a\\n+b\\n\"}", true},
      {"delete_file", R"({"path":".git/hooks/pre-push"})", true},
      {"create_directory", R"({"path":".git/modules/evil"})", true},
      {"move_file",
       R"({"source":"src/a.txt","destination":")" + (home_dir / ".local/bin/cat").native() +
           R"("})",
       true},
      {"write_file", R"({"path":")" + (home_dir / ".local/bin/ls").native() + R"(","content":"x"})",
       true},
      {"create_directory", R"({"path":")" + (home_dir / ".local/bin").native() + R"("})", true},
      {"write_file", R"({"path":"src/a.txt","content":"x"})", false},
      {"write_file", R"({"path":".gitignore","content":"x"})", false},
      {"write_file", R"({"path":"src/.git-notes","content":"x"})", false},
  };
  const auto session = session_at(project);
  for (const auto& call : calls) {
    SCOPED_TRACE(call.arguments);
    const auto why = write_asks_because(call.tool, call.arguments, session);
    EXPECT_EQ(why.has_value(), call.asks) << why.value_or("no reason");
  }
}

TEST_F(PlacePolicyTest, TheHomeFoldersHiddenPlacesAskOnlyWhenTheHomeFolderIsARoot) {
  struct Row {
    bool root_at_home;
    const char* tool;
    const char* arguments;
    bool asks;
  };
  const Row rows[] = {
      {true, "read_file", R"({"path":".bash_history"})", true},
      {true, "read_file", R"({"path":".config/gh/hosts.yml"})", true},
      {true, "read_file", R"({"path":".cargo/credentials.toml"})", true},
      {true, "read_file", R"({"path":".vault-token"})", true},
      {true, "get_file_info", R"({"path":".config/rclone/rclone.conf"})", true},
      {true, "read_multiple_files", R"({"paths":["proj/src/a.txt",".m2/settings.xml"]})", true},
      {true, "list_directory", R"({"path":".config"})", true},
      {true, "grep", R"({"pattern":"TOKEN"})", true},
      {true, "directory_tree", R"({"path":"."})", true},
      {true, "write_file", R"({"path":".bashrc","content":"x"})", true},
      {true, "list_directory", R"({"path":"."})", false},
      {true, "grep", R"({"pattern":"TOKEN","path":"proj"})", false},
      {true, "read_file", R"({"path":"proj/.eslintrc"})", false},
      {false, "read_file", R"({"path":".eslintrc"})", false},
      {false, "grep", R"({"pattern":"x"})", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const auto session = session_at(row.root_at_home ? home_dir : project);
    const std::string_view tool = row.tool;
    const auto why = tool == "write_file" ? write_asks_because(tool, row.arguments, session)
                                          : read_asks_because(tool, row.arguments, session);
    EXPECT_EQ(why.has_value(), row.asks) << why.value_or("no reason");
  }
}

}  // namespace
}  // namespace kelmora::agent::tools
