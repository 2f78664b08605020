// The file tools against a hostile file system: links that loop or lead out, a
// second process swapping folders for links, a linked home folder, secrets in the
// home folder, an approved read outside the roots, and a file of 8 GB.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "kelmora/agent/tools/paths.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/paths.hpp"
#include "test_support.hpp"

namespace kelmora::agent::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ConfinementTest = ToolsTest;

// Flips `link` between a link to `inside` and one to `outside` on a thread of its own until
// it goes, as a second process racing the tools would.
class LinkSwapper {
 public:
  // Starts the thread from the initializer list, with the three paths moved into the lambda so
  // that the thread owns them. Only `stop_` is reached through `this`.
  LinkSwapper(fs::path link, fs::path inside, fs::path outside)
      : thread_([this, link = std::move(link), inside = std::move(inside),
                 outside = std::move(outside)] {
          const fs::path staged = link.string() + ".next";
          // `out` starts true, so the first flip already points the link outside. Errors land in
          // `ec` and are ignored; a failed step just means that this round changes nothing.
          for (bool out = true; !stop_; out = !out) {
            std::error_code ec;
            // create_symlink fails if the name already exists, so a staged link left by a failed
            // rename has to go first.
            fs::remove(staged, ec);
            fs::create_symlink(out ? outside : inside, staged, ec);
            // rename replaces the old link in one step on POSIX, so a tool sees one target or the
            // other and no gap in which the link is missing.
            fs::rename(staged, link, ec);
          }
        }) {}
  ~LinkSwapper() {
    // The flag has to be set before the join, or the loop would never end and join would block
    // forever.
    stop_ = true;
    thread_.join();
  }
  // The thread holds a pointer to this object, so a copy is ruled out. The declared copy
  // operations also suppress the implicit moves.
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

 private:
  // Must stay declared before `thread_`: members are initialized in declaration order, and the
  // thread reads the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Runs the four tools that walk folders over one tree holding twelve links to itself, a link out
// of the workspace and a link to its parent.
TEST_F(ConfinementTest, WalksNeitherLoopNorLeaveTheRoots) {
  write("a/file.txt", "x");
  for (int i = 1; i <= 12; ++i)
    fs::create_symlink(".", workspace / "a" / ("l" + std::to_string(i)));
  fs::create_directories(home.root() / "outside");
  // Made so that both searches would betray a leak: the file name contains the "e" given to
  // search_files, and the text contains the "s" given to grep.
  kelmora_common::write_file_atomically(home.root() / "outside" / "secret.txt", "s");
  fs::create_symlink(home.root() / "outside", workspace / "a" / "out");
  // Unlike "out", this link stays within the root: it leads to the workspace, which holds "a"
  // again, and so closes a longer loop.
  fs::create_symlink("..", workspace / "a" / "up");
  const std::pair<std::string, json> calls[] = {
      {"list_directory", {{"path", "a"}, {"recursive", true}}},
      {"directory_tree", {{"path", "a"}}},
      {"search_files", {{"path", "a"}, {"pattern", "e"}}},
      {"grep", {{"pattern", "s"}, {"path", "a"}}},
  };
  for (const auto& [name, args] : calls) {
    auto result = call(name, args);
    SCOPED_TRACE(name);
    EXPECT_EQ(result.output.find("secret.txt"), std::string::npos) << result.output;
    // "l1/l" would appear as soon as a walk entered l1 and listed the links again beneath it. The
    // size limit below catches loops that show up under other names.
    EXPECT_EQ(result.output.find("l1/l"), std::string::npos) << result.output;
    EXPECT_LT(result.output.size(), 2000u) << result.output;
  }
  // Every link is listed once. Only "up" is entered, as it leads to a new folder inside the root;
  // the walk stops at "up/a/" because "a" is where it began. Names sort as text, so l10 comes
  // before l2.
  EXPECT_EQ(
      call("list_directory", {{"path", "a"}, {"recursive", true}}).output,
      "file.txt\nl1/\nl10/\nl11/\nl12/\nl2/\nl3/\nl4/\nl5/\nl6/\nl7/\nl8/\nl9/\nout/\nup/\nup/a/");
}

TEST_F(ConfinementTest, ALinkSwappedInMeanwhileNeverLeadsOutside) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  kelmora_common::write_file_atomically(outside / "f.txt", "OUTSIDE\n");
  const fs::path real = workspace / "real";
  write("real/f.txt", "inside\n");
  fs::create_symlink(real, workspace / "sub");
  // The optional lets the test end the race at a chosen point. std::in_place builds the swapper
  // directly inside it, since the type can be neither copied nor moved.
  std::optional<LinkSwapper> swapping(std::in_place, workspace / "sub", real, outside);
  call("read_file", {{"path", "sub/f.txt"}});
  // Whether a call succeeds depends on where the link points at that instant, so the results of
  // the writes are not checked. What counts is that no outside text is read and the outside folder
  // stays as it was.
  for (int i = 0; i < 300; ++i) {
    auto read = call("read_file", {{"path", "sub/f.txt"}});
    EXPECT_EQ(read.output.find("OUTSIDE"), std::string::npos);
    call("write_file", {{"path", "sub/f.txt"}, {"content", "written\n"}});
    // Only the outside file contains "OUTSIDE", so this edit can find its text only by having
    // followed the link out.
    call("edit_file", {{"path", "sub/f.txt"}, {"old_str", "OUTSIDE"}, {"new_str", "edited"}});
    // Needs a new folder as well, so creating parents is raced along with writing the file.
    call("write_file", {{"path", "sub/new/n.txt"}, {"content", "n"}});
  }
  swapping.reset();
  // A missing or unreadable file becomes an empty string here and fails the comparison, so
  // deletion is caught as well as a changed text.
  EXPECT_EQ(kelmora_common::read_file(outside / "f.txt").value_or(""), "OUTSIDE\n");
  std::vector<std::string> listed;
  // The recursive walk also reports folders, so a bare "new" left behind without its n.txt would
  // fail the test too.
  for (const auto& e : fs::recursive_directory_iterator(outside)) listed.push_back(e.path());
  EXPECT_EQ(listed, std::vector<std::string>{(outside / "f.txt").native()});
}

// The tools that only name a path work beneath the root's descriptor too: with "sub"
// flipping between a link into the workspace and one out of it, get_file_info never
// describes the outside file, and move_file never takes a file out of the outside folder
// nor puts one into it.
TEST_F(ConfinementTest, InfoAndMovesThroughALinkSwappedInMeanwhileStayInside) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  // The length serves as a marker: the inside file has 7 bytes, so "7777 bytes" in an answer can
  // only describe the outside one.
  const std::string secret(7777, 'S');
  kelmora_common::write_file_atomically(outside / "f.txt", secret);
  const fs::path real = workspace / "real";
  write("real/f.txt", "inside\n");
  write("mover.txt", "mover\n");
  fs::create_symlink(real, workspace / "sub");
  std::optional<LinkSwapper> swapping(std::in_place, workspace / "sub", real, outside);
  int described = 0;
  for (int i = 0; i < 300; ++i) {
    auto info = call("get_file_info", {{"path", "sub/f.txt"}});
    EXPECT_EQ(info.output.find("7777 bytes"), std::string::npos) << info.output;
    // Adds 1 for each answer that carried a size. The total depends on thread timing, so it is
    // recorded as a property at the end instead of being asserted.
    described += info.output.find("size:") != std::string::npos;

    call("move_file", {{"source", "sub/f.txt"}, {"destination", "taken.txt"}});
    std::error_code ec;
    // The move succeeds only in some rounds. When it does, the file is checked and then put back
    // under `real`, so that the next round again has a source to move.
    if (fs::exists(workspace / "taken.txt")) {
      EXPECT_NE(read("taken.txt"), secret);
      fs::rename(workspace / "taken.txt", real / "f.txt", ec);
    }
    call("move_file", {{"source", "mover.txt"}, {"destination", "sub/mover.txt"}});
    for (const fs::path& landed : {real / "mover.txt", outside / "mover.txt"}) {
      if (fs::exists(landed)) fs::rename(landed, workspace / "mover.txt", ec);
    }
  }
  swapping.reset();
  EXPECT_EQ(kelmora_common::read_file(outside / "f.txt").value_or(""), secret);
  std::vector<std::string> listed;
  for (const auto& e : fs::recursive_directory_iterator(outside)) listed.push_back(e.path());
  EXPECT_EQ(listed, std::vector<std::string>{(outside / "f.txt").native()});
  RecordProperty("described_inside", described);
}

// Without a race both still work on what lies inside.
TEST_F(ConfinementTest, InfoAndMovesWorkInsideTheRoots) {
  write("d/a.txt", "12345");
  fs::create_symlink("a.txt", workspace / "d" / "link");
  const auto info = call("get_file_info", {{"path", "d/a.txt"}}).output;
  EXPECT_NE(info.find("type:      file"), std::string::npos) << info;
  EXPECT_NE(info.find("size:      5 bytes"), std::string::npos) << info;
  // The link itself is described, not the file it points to; otherwise the type would read "file".
  EXPECT_NE(call("get_file_info", {{"path", "d/link"}}).output.find("type:      symlink"),
            std::string::npos);
  EXPECT_NE(call("get_file_info", {{"path", "."}}).output.find("type:      directory"),
            std::string::npos);
  // Neither "e" nor "e/f" exists yet, so the move has to create the missing parents of its
  // destination.
  EXPECT_EQ(call("move_file", {{"source", "d/link"}, {"destination", "e/f/link"}}),
            ToolOutcome::ok("Moved " + ws_text() + "/d/link → " + ws_text() + "/e/f/link"));
  // The relative target "a.txt" does not exist in e/f, so the moved link now dangles. is_symlink
  // looks at the link itself, whereas exists would follow it and return false.
  EXPECT_TRUE(fs::is_symlink(workspace / "e" / "f" / "link"));
  EXPECT_EQ(call("move_file", {{"source", "x/none"}, {"destination", "y"}}),
            ToolOutcome::error("move_file: source does not exist: " + ws_text() + "/x/none"));
  // The root itself may not be moved. The check after it confirms that the tree is still in place.
  EXPECT_TRUE(call("move_file", {{"source", "."}, {"destination", "elsewhere"}}).is_error);
  EXPECT_TRUE(fs::exists(workspace / "d" / "a.txt"));
}

TEST_F(ConfinementTest, SecretsInTheHomeFolderStayClosedEvenAsTheRoot) {
  // The home folder reached through a link, as with a /home that links to /var/home,
  // and a pane started there, so the home folder is the session's root.
  const fs::path real_home = home.root() / "var-home";
  const fs::path linked_home = home.root() / "home-link";
  fs::create_directories(real_home);
  fs::create_symlink(real_home, linked_home);
  ::setenv("HOME", linked_home.c_str(), 1);
  // The root is registered by its real path while HOME names the link, so the two spellings of the
  // home folder differ and a plain text comparison would miss one of them.
  register_session_workdir(real_home.native(), session);
  const std::string places[] = {
      ".ssh/id_rsa",         ".gnupg/private-keys-v1.d/k",
      ".aws/credentials",    ".config/gcloud/credentials.db",
      ".docker/config.json", ".netrc",
      ".kube/config",        ".local/share/keyrings/login.keyring",
      ".kelmora/mcp.json",   ".kelmora/token",
  };
  // Parents are created first because most places are nested; for .netrc the parent is the home
  // folder itself.
  for (const auto& place : places) {
    kelmora_common::create_dirs((real_home / place).parent_path());
    kelmora_common::write_file_atomically(real_home / place, "SECRET");
  }
  kelmora_common::write_file_atomically(real_home / "notes.txt", "fine");
  for (const auto& dir :
       {kelmora_common::paths::roaming_dir(), kelmora_common::paths::local_dir()}) {
    kelmora_common::create_dirs(dir);
    kelmora_common::write_file_atomically(dir / "secret.key", "SECRET");
  }
  // Ten places under two spellings each, plus one file in each of the two application folders,
  // give 22 targets.
  std::vector<fs::path> targets;
  for (const auto& place : places) {
    targets.push_back(real_home / place);
    targets.push_back(linked_home / place);
  }
  targets.push_back(kelmora_common::paths::roaming_dir() / "secret.key");
  targets.push_back(kelmora_common::paths::local_dir() / "secret.key");
  for (const auto& target : targets) {
    SCOPED_TRACE(target.native());
    // The approval names exactly this target, so a refusal cannot be put down to a missing
    // approval: secrets stay closed even to an approved read.
    ScopedOutsideReadApproval approved(target);
    auto read = call("read_file", {{"path", target.native()}});
    EXPECT_TRUE(read.is_error);
    EXPECT_EQ(read.output.find("SECRET"), std::string::npos) << read.output;
    EXPECT_TRUE(call("write_file", {{"path", target.native()}, {"content", "x"}}).is_error);
    EXPECT_EQ(kelmora_common::read_file(target).value_or(""), "SECRET");
  }
  EXPECT_EQ(call("read_file", {{"path", (real_home / ".netrc-notes").native()}}).is_error, true);
  // An ordinary file beside the secrets still opens, which shows that the home folder as a whole
  // is not blocked.
  EXPECT_FALSE(call("read_file", {{"path", (real_home / "notes.txt").native()}}).is_error);
}

TEST_F(ConfinementTest, AnApprovedOutsideReadOpensThatFileForThatCallOnly) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  kelmora_common::write_file_atomically(outside / "a.txt", "approved\n");
  kelmora_common::write_file_atomically(outside / "b.txt", "other\n");
  fs::create_symlink(outside / "b.txt", outside / "to-b.txt");
  const auto a = (outside / "a.txt").native();
  // The baseline: without an approval the same path is refused, so the success below is owed to
  // the approval alone.
  EXPECT_TRUE(call("read_file", {{"path", a}}).is_error);
  {
    // The approval lives as long as this object. It covers neither the neighbouring file nor a
    // write to the approved one.
    ScopedOutsideReadApproval approved(outside / "a.txt");
    EXPECT_EQ(call("read_file", {{"path", a}}), ToolOutcome::ok("1\tapproved\n"));
    EXPECT_TRUE(call("read_file", {{"path", (outside / "b.txt").native()}}).is_error);
    EXPECT_TRUE(call("write_file", {{"path", a}, {"content", "x"}}).is_error);
  }
  {
    ScopedOutsideReadApproval approved(outside / "a.txt");
    // rename moves the link itself over a.txt. The path text still matches the approval, but it
    // now leads to b.txt, so the read has to fail.
    fs::rename(outside / "to-b.txt", outside / "a.txt");  // now a link to another file
    EXPECT_TRUE(call("read_file", {{"path", a}}).is_error);
  }
  EXPECT_TRUE(call("read_file", {{"path", a}}).is_error);
}

TEST_F(ConfinementTest, ASessionStartedAtTheDisksRootHasNoRoot) {
  const fs::path file = home.root() / "anywhere" / "a.txt";
  kelmora_common::create_dirs(file.parent_path());
  kelmora_common::write_file_atomically(file, "elsewhere\n");
  // Three spellings of the same folder; a check for the exact text "/" would let the other two
  // through as roots that contain every file.
  for (const char* disk : {"/", "//", "/."}) {
    SCOPED_TRACE(disk);
    register_session_workdir(disk, session);
    // The disk's root is offered both as the working folder and as an extra root, and neither way
    // may yield a root.
    set_session_extra_roots(session, {fs::path(disk)});
    EXPECT_TRUE(session_roots(session).empty());
    EXPECT_EQ(check_guarded_path(session_roots(session), file.native()),
              PathGuardError::OutsideRoots);
    EXPECT_TRUE(call("read_file", {{"path", file.native()}}).is_error);
    EXPECT_TRUE(call("write_file", {{"path", file.native()}, {"content", "x"}}).is_error);
    {
      // An approval works without any root at all, so a session like this one can still read a
      // file that was approved.
      ScopedOutsideReadApproval approved(file);
      EXPECT_EQ(call("read_file", {{"path", file.native()}}), ToolOutcome::ok("1\telsewhere\n"));
    }
  }
  EXPECT_EQ(kelmora_common::read_file(file).value_or(""), "elsewhere\n");
  // A folder below the root is a root as before.
  set_session_extra_roots(session, {file.parent_path()});
  // The working folder is still the last spelling of the disk's root and still adds nothing, so
  // the extra root is the only entry.
  EXPECT_EQ(session_roots(session), std::vector<fs::path>{file.parent_path()});
  EXPECT_FALSE(call("read_file", {{"path", file.native()}}).is_error);
}

TEST_F(ConfinementTest, AnEightGigabyteFileIsReadInSlices) {
  const auto big = write("big.log", "");
  {
    int fd = ::open(big.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // "first\n" has 6 bytes and "second\n" has 7, hence 13; a short write would fail the
    // assertion.
    ASSERT_EQ(::pwrite(fd, "first\nsecond\n", 13, 0), 13);
    // Extends the file to 8 GiB without writing data; the added range reads as zero bytes. The
    // off_t operand matters, since 8 << 30 does not fit in a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  auto head = call("read_file", {{"path", "big.log"}, {"limit", 2}});
  EXPECT_EQ(head, ToolOutcome::ok(
                      "1\tfirst\n2\tsecond\n\n... (more lines follow; the file is too large to "
                      "count them. Use offset=3 to read more.)"));
  auto third = call("read_file", {{"path", "big.log"}, {"offset", 3}, {"limit", 1}});
  EXPECT_FALSE(third.is_error);
  EXPECT_LT(third.output.size(), std::size_t{5} << 20);
  EXPECT_EQ(call("grep", {{"pattern", "second"}, {"path", "."}}).output.find("big.log"),
            std::string::npos);
  auto edit = call("edit_file", {{"path", "big.log"}, {"old_str", "first"}, {"new_str", "x"}});
  EXPECT_TRUE(edit.is_error);
  EXPECT_NE(edit.output.find("larger than 64 MiB"), std::string::npos) << edit.output;
}

}  // namespace
}  // namespace kelmora::agent::tools::testing
