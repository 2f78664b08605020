/*
 * Covers how conversations are kept as JSON lines and read back. Entries are encoded one per line
 * and appended to a file named after the conversation, inside a folder derived from the project
 * and the session. Loading looks beyond the current project's folder, merges what it finds for
 * that conversation, and returns both the messages and the transcript that later entries should go
 * to. Rewriting replaces all of that with a given list. The last test covers the separate prompt
 * history file.
 */
#include "kelmora/agent/memory/transcript.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace memory = kelmora::agent::memory;
using memory::HistoryMessage;

// One session with two conversations: their files lie side by side in the same session folder, so
// the tests can show that one never leaks into the other.
constexpr std::string_view kSession = "0f8e6a52-3c1d-4e8b-9a7f-2b6c5d4e3f21";
constexpr std::string_view kConversation = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kOther = "22222222-2222-4222-8222-222222222222";

// Sets the file's age explicitly, so the order of modification times does not depend on how fast a
// test runs. The temporary stream is closed at the end of its statement, before the time is set; a
// later flush would overwrite that time.
void write(const fs::path& path, std::string_view text, int age_seconds) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

// A line break inside the content is written as an escape, so the only real newline is the one
// that ends the entry. That is what lets a reader split the file by lines.
TEST(TranscriptTest, EncodesEntriesAsCompactLines) {
  EXPECT_EQ(memory::encode_entry(memory::UserEntry{"say \"hi\"\n", 7}),
            "{\"type\":\"user\",\"content\":\"say \\\"hi\\\"\\n\",\"timestamp\":7}\n");
  EXPECT_EQ(memory::encode_entry(memory::CompactBoundaryEntry{"s", 3, 9}),
            "{\"type\":\"compact_boundary\",\"summary\":\"s\",\"messages_compacted\":3,"
            "\"timestamp\":9}\n");
}

TEST(TranscriptTest, DecodesOnlyCompleteEntries) {
  struct Case {
    const char* line;
    bool ok;
  };
  // Unknown keys, a trailing carriage return and the array form with the type first are accepted.
  // A missing or negative timestamp, a repeated key, an unknown type and an empty line are
  // refused.
  const Case cases[] = {
      {R"({"type":"user","content":"hi"})", false},
      {R"({"type":"user","content":"hi","timestamp":5,"extra":true})", true},
      {"{\"type\":\"assistant\",\"content\":\"a\",\"timestamp\":1}\r", true},
      {R"(["compact_boundary","s",2,3])", true},
      {R"({"type":"user","content":"a","content":"b","timestamp":1})", false},
      {R"({"type":"user","content":"a","timestamp":-1})", false},
      {R"({"type":"system","content":"a","timestamp":1})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(memory::decode_entry(c.line).has_value(), c.ok);
  }
}

// The messages of the conversation's stored transcript; none when there is none.
std::optional<std::vector<HistoryMessage>> stored_messages(const fs::path& project,
                                                           std::string_view conversation) {
  auto stored = memory::transcript::load_conversation(project, kSession, conversation);
  if (!stored) return std::nullopt;
  return stored->messages;
}

TEST(TranscriptTest, AConversationResumesFromItsOwnTranscript) {
  kelmora_common::testing::TempHome home;
  const fs::path project = home.home() / "proj";
  // Looking for a conversation that does not exist must leave no trace: the session folder is
  // still absent afterwards.
  EXPECT_FALSE(stored_messages(project, kConversation));
  EXPECT_FALSE(fs::exists(memory::transcript::session_dir(project, kSession)));

  // Creating a transcript only settles its path; the file does not exist until something is
  // appended.
  auto t = memory::transcript::create_for(project, kSession, kConversation);
  EXPECT_FALSE(fs::exists(t.path));
  memory::transcript::append(t, memory::user_entry("fix the build"));
  memory::transcript::append(t, memory::assistant_entry("done"));
  memory::transcript::append(
      t, memory::compact_boundary_entry("12 messages omitted (~900 tokens)", 12));
  // A compact boundary comes back as a user message with its summary in a "[Session context: ...]"
  // wrapper. An empty summary is not dropped: it gives "[Session context: ]".
  memory::transcript::append(t, memory::compact_boundary_entry("", 0));
  const std::vector<HistoryMessage> expected = {
      {"user", "fix the build"},
      {"assistant", "done"},
      {"user", "[Session context: 12 messages omitted (~900 tokens)]"},
      {"user", "[Session context: ]"}};
  EXPECT_EQ(stored_messages(project, kConversation), expected);
  // A newer conversation of the same pane (one after a clear) never sees those turns.
  const auto later = memory::transcript::create_for(project, kSession, kOther);
  memory::transcript::append(later, memory::user_entry("a fresh start"));
  const std::vector<HistoryMessage> fresh = {{"user", "a fresh start"}};
  EXPECT_EQ(stored_messages(project, kOther), fresh);
  EXPECT_EQ(stored_messages(project, kConversation), expected);
}

// The file is stored under "proj", but the pane now asks from "elsewhere" and still gets its
// message. A file without one readable entry counts as no transcript, and so does an id such as
// "../x".
TEST(TranscriptTest, AResumeFindsTheTranscriptWhereverThePaneWasAndSkipsEmptyOnes) {
  kelmora_common::testing::TempHome home;
  const fs::path first = home.home() / "proj";
  const fs::path moved = home.home() / "elsewhere";
  const std::string line = "{\"type\":\"user\",\"content\":\"old\",\"timestamp\":1}\n";
  write(memory::transcript::session_dir(first, kSession) / (std::string(kConversation) + ".jsonl"),
        line, 30);
  const std::vector<HistoryMessage> old = {{"user", "old"}};
  EXPECT_EQ(stored_messages(moved, kConversation), old);

  write(memory::transcript::session_dir(first, kSession) / (std::string(kOther) + ".jsonl"),
        "\n  \nnot json\n", 20);
  EXPECT_FALSE(stored_messages(first, kOther));
  EXPECT_FALSE(stored_messages(first, "../x"));
}

TEST(TranscriptTest, AConversationKeptInTwoFoldersResumesWhole) {
  kelmora_common::testing::TempHome home;
  const fs::path home_dir = home.home();
  const fs::path proj = home.home() / "proj";
  const std::string name = std::string(kConversation) + ".jsonl";
  // Turns in the home folder, then, after a cd, in the project, one of them in the same
  // second as the last one before it.
  write(memory::transcript::session_dir(home_dir, kSession) / name,
        memory::encode_entry(memory::UserEntry{"first in home", 100}) +
            memory::encode_entry(memory::AssistantEntry{"answer in home", 101}),
        20);
  write(memory::transcript::session_dir(proj, kSession) / name,
        memory::encode_entry(memory::UserEntry{"then in proj", 101}) +
            memory::encode_entry(memory::AssistantEntry{"answer in proj", 102}),
        10);
  // The two files are joined by timestamp: 100 and 101 from the home folder, then 101 and 102 from
  // the project. At the tie on 101 the answer in home must stay ahead of the request in proj, or
  // the conversation would read out of order.
  const std::vector<HistoryMessage> whole = {{"user", "first in home"},
                                             {"assistant", "answer in home"},
                                             {"user", "then in proj"},
                                             {"assistant", "answer in proj"}};
  // The merged result must not depend on the folder the pane asks from, including one that holds
  // no file for this conversation.
  for (const fs::path& where : {proj, home_dir, home.home() / "elsewhere"}) {
    SCOPED_TRACE(where.string());
    const auto stored = memory::transcript::load_conversation(where, kSession, kConversation);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->messages, whole);
  }
  // The next entries go where the pane is, or after the newest entry when it is elsewhere.
  EXPECT_EQ(
      memory::transcript::load_conversation(home_dir, kSession, kConversation)->transcript.path,
      memory::transcript::session_dir(home_dir, kSession) / name);
  // "elsewhere" has no file of its own, and the newest entry, 102, is in proj, so that file is the
  // one to continue.
  EXPECT_EQ(
      memory::transcript::load_conversation(home.home() / "elsewhere", kSession, kConversation)
          ->transcript.path,
      memory::transcript::session_dir(proj, kSession) / name);
}

// Loading merges the files of all folders, so rewriting one file is not enough: the copy under
// "other" has to go, or its dropped request would return on the next load.
TEST(TranscriptTest, ARewriteLeavesExactlyTheGivenMessages) {
  kelmora_common::testing::TempHome home;
  const fs::path proj = home.home() / "proj";
  const fs::path other = home.home() / "other";
  auto here = memory::transcript::create_for(proj, kSession, kConversation);
  memory::transcript::append(here, memory::user_entry("keep this"));
  memory::transcript::append(here, memory::assistant_entry("dropped answer"));
  auto there = memory::transcript::create_for(other, kSession, kConversation);
  memory::transcript::append(there, memory::user_entry("dropped later request"));
  // Same project and session but another conversation id: the rewrite must leave this file alone.
  const auto untouched = memory::transcript::create_for(proj, kSession, kOther);
  memory::transcript::append(untouched, memory::user_entry("another conversation"));

  // The second message already has the form in which a compact boundary is read back. It must
  // survive storing and loading unchanged, without a second "[Session context: ...]" around it.
  const std::vector<HistoryMessage> kept = {{"user", "keep this"},
                                            {"user", "[Session context: 3 messages omitted]"}};
  memory::transcript::rewrite(here, kSession, kConversation, kept);
  EXPECT_FALSE(fs::exists(there.path));
  for (const fs::path& where : {proj, other}) {
    const auto stored = memory::transcript::load_conversation(where, kSession, kConversation);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->messages, kept);
    // Even from "other" the transcript to continue is the rewritten one, as it is the only copy
    // left.
    EXPECT_EQ(stored->transcript.path, here.path);
  }
  const std::vector<HistoryMessage> alone = {{"user", "another conversation"}};
  EXPECT_EQ(stored_messages(proj, kOther), alone);
}

// The parent folder of a session folder is named by the project's key. Paths that differ in case
// or in a final slash get different folders, so their transcripts are stored apart. The key is 16
// characters long even for a path with a byte that is not valid UTF-8.
TEST(TranscriptTest, ProjectKeysKeepCaseAndTrailingSeparators) {
  kelmora_common::testing::TempHome home;
  const auto a = memory::transcript::session_dir("/work/Proj", kSession);
  EXPECT_NE(a, memory::transcript::session_dir("/work/proj", kSession));
  EXPECT_NE(a, memory::transcript::session_dir("/work/Proj/", kSession));
  // A folder name that is not UTF-8 still gets a key.
  EXPECT_EQ(memory::transcript::session_dir("/work/\xff", kSession)
                .parent_path()
                .filename()
                .string()
                .size(),
            16u);
}

TEST(TranscriptTest, PromptHistoryWritesOneEscapedLine) {
  kelmora_common::testing::TempHome home;
  memory::prompt_history::append("say \"hi\"\nnow", "/work/p");
  const auto text = kelmora_common::read_file(memory::prompt_history::file_path());
  ASSERT_TRUE(text.has_value());
  // The timestamp depends on the clock, so only the text before its value is compared. In the raw
  // string "\n" is a backslash and an n, so the single newline counted below is the one that ends
  // the entry.
  EXPECT_TRUE(text->starts_with(R"({"cwd":"/work/p","query":"say \"hi\"\nnow","timestamp":)"));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1);
}

}  // namespace
