// The system prompt job of an agent request, run as a turn runs it: which sections a
// request gets, what each logs, and that each job keeps the directory it was made in.

#include "kelmora/terminal/view/agent/agent_system_prompt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelmora/agent/memory/memory_store.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::view {
namespace {

namespace fs = std::filesystem;
namespace ctx = agent::context;

constexpr std::string_view kProjectHeading =
    "## Project context (gathered automatically before this conversation)";
constexpr std::string_view kSkillsHeading = "## Available skills";
constexpr std::string_view kMemoryHeading = "## Persistent memory & standing rules";

// Parents are created first because the skill file lies several folders deep. The ASSERT needs a
// void function, and a failure leaves only this helper, not the calling test.
void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(kelmora_common::write_file_atomically(file, text, 0644));
}

bool has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// SHELL as the test needs it, put back afterwards.
class ShellVariable {
 public:
  explicit ShellVariable(const char* value) {
    // The value is copied into a string at once, since the pointer getenv returns may stop being
    // valid after the setenv or unsetenv below.
    if (const char* old = std::getenv("SHELL")) saved_ = old;
    // A null value stands for a program started without SHELL, which is not the same as an empty
    // SHELL.
    if (value) {
      ::setenv("SHELL", value, 1);
    } else {
      ::unsetenv("SHELL");
    }
  }
  ~ShellVariable() {
    if (saved_) {
      ::setenv("SHELL", saved_->c_str(), 1);
    } else {
      ::unsetenv("SHELL");
    }
  }

 private:
  // Empty when SHELL was not set before, so the destructor unsets it again instead of leaving an
  // empty value.
  std::optional<std::string> saved_;
};

class PromptJobTest : public ::testing::Test {
 protected:
  // A project with a README, a project skill and a memory that a query about the build
  // finds.
  fs::path make_project(const std::string& name, const std::string& readme) {
    const fs::path dir = home_.home() / name;
    write(dir / "README.md", readme);
    write(dir / ".kelmora/skills/release/SKILL.md",
          "---\nname: release\ndescription: cuts a release\n---\nsteps");
    // EXPECT and not ASSERT: this function returns a path, and a fatal assertion can only be used
    // where the function returns void.
    EXPECT_TRUE(agent::memory::memory_store::save_memory(
        agent::memory::memory_store::memory_dir(dir), "build", "how the build runs", "project",
        "the build uses ninja"));
    return dir;
  }

  // shell_label() is read when the inputs are made, not when the prompt is built, so a test that
  // changes SHELL must do so before calling this.
  AgentPromptInputs inputs(std::string query, fs::path dir) const {
    return {std::move(query), std::move(dir), "linux", shell_label(), "", ""};
  }

  // One connected server with one tool.
  ctx::PromptSources sources() const {
    ctx::PromptSources s;
    // The callback builds a fresh catalog on each call and captures nothing, so copies of the
    // sources can outlive the fixture method that made them.
    s.mcp_catalogs = [] {
      ctx::McpCatalogs catalogs;
      catalogs.tools.push_back({"mcp__docs__lookup", "Looks a page up"});
      return catalogs;
    };
    return s;
  }

  // Each test gets a new fixture and so a new home; projects and memories saved by one test are
  // not seen by the next.
  kelmora_common::testing::TempHome home_;
};

TEST_F(PromptJobTest, AGreetingGetsNoProjectContextNorSkillsButEverythingElse) {
  const fs::path dir = make_project("app", "alpha readme");
  struct Case {
    const char* query;
    bool conversational;
  };
  // The second query shares the word "build" with the saved memory and is a real question, so it
  // should bring in all the sections the greeting leaves out.
  const Case cases[] = {{"thanks!", true}, {"why does the build fail?", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A new capture for each query, so a line logged for the greeting cannot satisfy the checks of
    // the question.
    kelmora_common::testing::LogCapture log;
    const std::string prompt = build_agent_system_prompt(inputs(c.query, dir), sources());
    // Comparing with the flag checks both directions: the line must be there for the greeting and
    // must be missing for the question.
    EXPECT_EQ(log.contains("[agent] conversational message \u2014 skipping project context"),
              c.conversational);
    EXPECT_EQ(log.contains("[agent] context_block in "), !c.conversational);
    EXPECT_EQ(log.contains("[agent] skills_block in "), !c.conversational);
    EXPECT_TRUE(log.contains("[agent] memory_block in "));
    EXPECT_EQ(has(prompt, kProjectHeading), !c.conversational);
    EXPECT_EQ(has(prompt, "alpha readme"), !c.conversational);
    EXPECT_EQ(has(prompt, kSkillsHeading), !c.conversational);
    EXPECT_EQ(has(prompt, "- release [project]"), !c.conversational);
    // Memory, the tool servers, the environment and the date go with every request.
    EXPECT_TRUE(has(prompt, kMemoryHeading));
    EXPECT_TRUE(has(prompt, "mcp__docs__lookup"));
    EXPECT_TRUE(has(prompt, "\n---\nEnvironment: linux \u00b7 "));
    EXPECT_TRUE(has(prompt, "\nWorking directory: " + dir.string()));
    // Only the first two digits of the year are compared, so the test does not depend on the day
    // it runs.
    EXPECT_TRUE(has(prompt, "\nDate: 20"));
  }
}

TEST_F(PromptJobTest, ABareDirectoryStillGetsTheFixedPartsAndTheProjectHeading) {
  const fs::path dir = home_.home() / "bare";
  fs::create_directories(dir);
  // Default sources carry no tool catalogs, and the directory has no README, skill or memory. What
  // is left is what a request gets without any input from the project.
  const std::string prompt = build_agent_system_prompt(inputs("list the files", dir), {});
  EXPECT_TRUE(prompt.starts_with("## Identity\n"));
  EXPECT_TRUE(has(prompt, "\n---\nEnvironment: linux \u00b7 "));
  EXPECT_TRUE(has(prompt, "\nWorking directory: " + dir.string()));
  EXPECT_TRUE(has(prompt, "Always use full absolute paths"));
  EXPECT_TRUE(has(prompt, kProjectHeading));
  EXPECT_FALSE(has(prompt, kMemoryHeading));
  EXPECT_FALSE(has(prompt, kSkillsHeading));
  EXPECT_FALSE(has(prompt, "mcp__"));
}

TEST_F(PromptJobTest, TheShellIsTheProgramsShellOrSh) {
  struct Case {
    const char* shell;  // none: unset
    std::string label;
  };
  // The last path holds the byte 0xff, which is not valid UTF-8, and must end up as "sh" just like
  // an unset variable.
  const Case cases[] = {{"/usr/bin/zsh", "/usr/bin/zsh"}, {nullptr, "sh"}, {"/bin/\xff", "sh"}};
  const fs::path dir = home_.home() / "bare";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Must come before inputs(), which reads SHELL. It lives for one pass of the loop, so the old
    // value is back before the next case.
    const ShellVariable shell(c.shell);
    EXPECT_EQ(shell_label(), c.label);
    const std::string prompt = build_agent_system_prompt(inputs("hello there", dir), {});
    // The text on both sides of the label pins it exactly: a bare "sh" would otherwise also be
    // found inside "/usr/bin/zsh".
    EXPECT_TRUE(has(prompt, "Environment: linux \u00b7 " + c.label + "\nWorking directory: "));
  }
}

TEST_F(PromptJobTest, QueuedRequestsEachCarryTheDirectoryTheyWereTypedIn) {
  const fs::path first = make_project("first", "first readme");
  const fs::path second = make_project("second", "second readme");
  // Both jobs exist before either runs, as two requests queued behind a running turn.
  std::vector<std::function<std::string()>> queued;
  for (const fs::path& dir : {first, second}) {
    // The captures hold values, not references: dir refers to an element of the braced list, which
    // is gone once the loop ends, while the jobs run after it.
    queued.emplace_back([job = inputs("explain the readme", dir), s = sources()] {
      return build_agent_system_prompt(job, s);
    });
  }
  // Run only after both jobs were made. A job that looked up a shared current directory while
  // running would give the first prompt the second project's folder.
  const std::string one = queued[0]();
  const std::string two = queued[1]();
  EXPECT_TRUE(has(one, "first readme"));
  EXPECT_FALSE(has(one, "second readme"));
  EXPECT_TRUE(has(one, "\nWorking directory: " + first.string()));
  EXPECT_TRUE(has(two, "second readme"));
  EXPECT_FALSE(has(two, "first readme"));
  EXPECT_TRUE(has(two, "\nWorking directory: " + second.string()));
}

}  // namespace
}  // namespace kelmora::terminal::view
