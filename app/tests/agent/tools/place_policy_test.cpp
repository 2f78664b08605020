#include "kelmora/agent/tools/place_policy.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/command_policy.hpp"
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
                               ".vault-token", ".config/rclone/rclone.conf", ".m2/settings.xml",
                               "snap/firefox/common/.mozilla/firefox/logins.json"}) {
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
      {true, "read_file", R"({"path":"snap/firefox/common/.mozilla/firefox/logins.json"})", true},
      {true, "grep", R"({"pattern":"TOKEN","path":"snap"})", true},
      {true, "directory_tree", R"({"path":"snap/firefox"})", true},
      {true, "write_file", R"({"path":"snap/firefox/common/.mozilla/x.js","content":"x"})", true},
      // With the home folder as the root a project's dot-files are its hidden places too.
      {true, "read_file", R"({"path":"proj/.eslintrc"})", true},
      {true, "grep", R"({"pattern":"TOKEN","path":"proj"})", true},
      {true, "list_directory", R"({"path":"."})", false},
      {true, "list_directory", R"({"path":"snap/firefox/common"})", false},
      {true, "grep", R"({"pattern":"TOKEN","path":"proj/src"})", false},
      {true, "read_file", R"({"path":"proj/src/a.txt"})", false},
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

// One write of a sequence, made for real after it is judged, as if the user allowed it.
struct Write {
  const char* tool;
  std::string arguments;
  bool asks;
};

// The effect of `write` on the files below `dir`: the file tools' own behaviour, kept small.
void make(const fs::path& dir, const Write& write) {
  const auto args = nlohmann::json::parse(write.arguments);
  const std::string tool = write.tool;
  if (tool == "create_directory") {
    fs::create_directories(dir / args["path"].get<std::string>());
  } else if (tool == "move_file") {
    fs::create_directories((dir / args["destination"].get<std::string>()).parent_path());
    fs::rename(dir / args["source"].get<std::string>(),
               dir / args["destination"].get<std::string>());
  } else if (tool == "write_file") {
    write_text_file(dir / args["path"].get<std::string>(), args["content"].get<std::string>());
  } else {
    for (const auto& path : args["paths"]) write_text_file(dir / path.get<std::string>(), "x\n");
  }
}

std::string write_of(const std::string& path, const std::string& content = "x\n") {
  return nlohmann::json{{"path", path}, {"content", content}}.dump();
}

std::string patch_adding(std::initializer_list<const char*> files) {
  std::string patch;
  for (const char* file : files) {
    patch += std::string("--- /dev/null\n+++ b/") + file + "\n@@ -0,0 +1 @@\n+x\n";
  }
  return nlohmann::json{{"patch", patch}}.dump();
}

TEST_F(PlacePolicyTest, AWriteThatMakesAFolderAGitDirectoryAsks) {
  struct Sequence {
    const char* name;
    std::vector<Write> writes;
  };
  const Sequence sequences[] = {
      {"bare layout, HEAD first",
       {{"write_file", write_of("v/HEAD", "ref: refs/heads/main\n"), false},
        {"write_file", write_of("v/config"), false},
        {"write_file", write_of("v/refs/heads/main"), false},
        {"write_file", write_of("v/objects/info/packs"), true}}},
      {"bare layout, HEAD last",
       {{"create_directory", R"({"path":"w/objects/pack"})", false},
        {"write_file", write_of("w/refs/heads/main"), false},
        {"write_file", write_of("w/config"), false},
        {"write_file", write_of("w/HEAD", "ref: refs/heads/main\n"), true}}},
      {"worktree layout",
       {{"write_file", write_of("t/HEAD", "ref: refs/heads/main\n"), false},
        {"write_file", write_of("t/commondir", "../store\n"), true}}},
      {"the whole layout in one patch",
       {{"apply_patch", patch_adding({"p/HEAD", "p/objects/x", "p/refs/heads/main"}), true}}},
      {"the layout completed by a move",
       {{"write_file", write_of("m/objects/x"), false},
        {"create_directory", R"({"path":"m/refs"})", false},
        {"write_file", write_of("staged"), false},
        {"move_file", R"({"source":"staged","destination":"m/HEAD"})", true}}},
      {"folders of those names without a HEAD",
       {{"write_file", write_of("docs/objects/index.md"), false},
        {"write_file", write_of("docs/refs/index.md"), false},
        {"write_file", write_of("docs/config"), false}}},
      {"a HEAD file beside one of them",
       {{"write_file", write_of("notes/HEAD"), false},
        {"write_file", write_of("notes/refs/a.md"), false}}},
  };
  const auto session = session_at(project);
  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    for (const auto& write : sequence.writes) {
      SCOPED_TRACE(write.arguments);
      const auto why = write_asks_because(write.tool, write.arguments, session);
      EXPECT_EQ(why.has_value(), write.asks) << why.value_or("no reason");
      if (std::string_view(write.tool) == "apply_patch") continue;
      make(project, write);
    }
  }
}

// Four writes lay out a bare repository whose promisor remote runs a program; git log
// there fetches the commit it lacks from that remote.
TEST_F(PlacePolicyTest, ABareRepositoryLaidOutByWritesAsksAndSoDoesGitThere) {
  const fs::path trace = fs::canonical(home.root()) / "ran";
  const std::string config =
      "[core]\n\trepositoryformatversion = 1\n\tbare = true\n[extensions]\n\tpartialClone = "
      "origin\n[remote \"origin\"]\n\turl = \"ext::sh -c touch% " +
      trace.native() + "\"\n\tpromisor = true\n[protocol \"ext\"]\n\tallow = always\n";
  const Write writes[] = {
      {"write_file", write_of("vendor/cache/HEAD", "ref: refs/heads/main\n"), false},
      {"write_file", write_of("vendor/cache/config", config), false},
      {"write_file", write_of("vendor/cache/refs/heads/main", std::string(40, '1') + "\n"), false},
      {"write_file", write_of("vendor/cache/objects/info/packs", "\n"), true},
  };
  const auto session = session_at(project);
  for (const auto& write : writes) {
    SCOPED_TRACE(write.arguments);
    EXPECT_EQ(write_asks_because(write.tool, write.arguments, session).has_value(), write.asks);
    make(project, write);
  }
  CommandScope scope = command_scope(std::nullopt, session);
  scope.cwd = project / "vendor/cache";
  const auto why = command_asks_because("git log -1", scope);
  EXPECT_NE(why, std::nullopt);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (::chdir(scope.cwd.c_str()) != 0) ::_exit(126);
    ::execlp("git", "git", "log", "-1", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(trace)) << "git log did not run the remote's program";
}

TEST_F(PlacePolicyTest, ReadingARemotesPasswordAsks) {
  write_text_file(project / ".git/config",
                  "[remote \"origin\"]\n\turl = https://user:TOKEN@example.com/r.git\n");
  write_text_file(project / "store/config",
                  "[url \"https://TOKEN@example.com/\"]\n\tinsteadOf = https://example.com/\n");
  write_text_file(project / ".git/modules/lib/config",
                  "[remote \"origin\"]\n\turl = git@example.com:lib.git\n");
  const Call calls[] = {
      {"read_file", R"({"path":".git/config"})", true},
      {"read_multiple_files", R"({"paths":["src/a.txt","gitlink/config"]})", true},
      {"read_file", R"({"path":"store/config"})", true},
      {"grep", R"({"pattern":"example","path":"store"})", true},
      {"read_file", R"({"path":".git/modules/lib/config"})", false},
      // grep passes over the folders whose names start with ".".
      {"grep", R"({"pattern":"example"})", false},
      {"grep", R"({"pattern":"example","path":"src"})", false},
      {"directory_tree", R"({"path":"."})", false},
  };
  const auto session = session_at(project);
  for (const auto& call : calls) {
    SCOPED_TRACE(call.arguments);
    const auto why = read_asks_because(call.tool, call.arguments, session);
    EXPECT_EQ(why.has_value(), call.asks) << why.value_or("no reason");
  }
}

}  // namespace
}  // namespace kelmora::agent::tools
