// File dialogs through zenity (no session bus here, so no portal): the arguments it
// is given and how its answers become results.

#include "pembraui/platform/file_dialogs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace pembraui::platform {
namespace {

namespace fs = std::filesystem;

// Markdown is listed before Image, and both the names and the extensions must follow that order,
// with each type's extensions kept together.
TEST(FileTypeTest, FilterKeepsTheGivenOrder) {
  const FileType types[] = {FileType::Markdown, FileType::Image};
  EXPECT_EQ(filter_description(types), "Markdown, Image");
  EXPECT_EQ(filter_extensions(types),
            (std::vector<std::string>{"md", "markdown", "png", "jpg", "jpeg"}));
  EXPECT_EQ(filter_description({}), "");
}

TEST(FileTypeTest, PathDebugTextQuotesAndShowsOddBytes) {
  // The quote and the backslash each gain a backslash. Below, the valid two-byte é stays as it is,
  // while the stray byte is spelled out as four characters.
  EXPECT_EQ(path_debug_text("/tmp/a\"b\\c"), R"("/tmp/a\"b\\c")");
  EXPECT_EQ(path_debug_text("/tmp/caf\xc3\xa9\xff"), "\"/tmp/caf\xc3\xa9\\xff\"");
}

// A fake zenity first on PATH: it records its arguments, one a line, prints the
// answer file and exits with the status file's number.
class ZenityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = home.root() / "bin";
    fs::create_directories(bin);
    std::ofstream script(bin / "zenity");
    // The script reads the answer and status files when it runs, so a test can call answer() again
    // between two dialogs without rewriting the script.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
           << (home.root() / "argv").string() << "'\ncat '" << (home.root() / "answer").string()
           << "'\nexit $(cat '" << (home.root() / "status").string() << "')\n";
    // The script must be flushed and closed before a test can execute it.
    script.close();
    ::chmod((bin / "zenity").c_str(), 0755);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Stays empty if there was no bus address, so that TearDown can tell unset from empty. The
    // address is removed so that the dialogs fall through to zenity.
    if (bus) old_bus = bus;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    // Nothing to do otherwise, as SetUp has already left the variable unset.
    if (old_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1);
  }

  // Call before each dialog. A failed ASSERT here only leaves this helper; the calling test goes
  // on.
  void answer(const std::string& out, int status) {
    ASSERT_TRUE(kelmora_common::write_file_atomically(home.root() / "answer", out));
    ASSERT_TRUE(
        kelmora_common::write_file_atomically(home.root() / "status", std::to_string(status)));
  }
  // Each run overwrites the record, so this is the latest call. The script writes it before
  // printing its answer, so no waiting is needed after a picker has returned one.
  std::string argv() { return kelmora_common::read_file(home.root() / "argv").value_or(""); }

  kelmora_common::testing::TempHome home;
  fs::path bin;
  std::string old_path;
  std::optional<std::string> old_bus;
};

TEST_F(ZenityTest, OpenDialogsAskAndAnswer) {
  using Paths = std::vector<std::string>;
  struct Case {
    // After the file types, the first flag asks for directories and the second for several paths.
    FilePickerOptions options;
    std::string out;
    int status;
    std::string argv;
    kelmora_common::Result<Paths> result;
  };
  // Paths are split at newlines only, so "/a b" stays whole. The separator passed to zenity is
  // itself a newline, which is why that record ends in two. Asking for directories drops the file
  // filter. Status 1 counts as cancelling, while 7 is reported as an error.
  const Case cases[] = {
      {{{FileType::Image, FileType::Yaml}, false, false},
       "/home/u/a.png\n",
       0,
       "--file-selection\n--title=Choose file...\n--file-filter=Image, Yaml | *.png *.jpg *.jpeg "
       "*.yaml *.yml\n",
       Paths{"/home/u/a.png"}},
      {{{}, false, true},
       "/a b\n/c\n",
       0,
       "--file-selection\n--title=Choose file...\n--multiple\n--separator=\n\n",
       Paths{"/a b", "/c"}},
      // Several folders are never asked for, and at most one is answered.
      {{{FileType::Image}, true, true},
       "/x\n/y\n",
       0,
       "--file-selection\n--title=Choose directory...\n--directory\n",
       Paths{"/x"}},
      // Cancelling is an empty list, not an error.
      {{{}, false, false}, "", 1, "--file-selection\n--title=Choose file...\n", Paths{}},
      {{{}, false, false},
       "/bad\xff\n",
       0,
       "--file-selection\n--title=Choose file...\n",
       std::unexpected(kelmora_common::Error("Invalid path encoding: \"/bad\\xff\""))},
      {{{}, false, false},
       "",
       7,
       "--file-selection\n--title=Choose file...\n",
       std::unexpected(kelmora_common::Error("choose a file: zenity ended with status 7"))},
  };
  for (const auto& c : cases) {
    // Names the failing case by its expected arguments.
    SCOPED_TRACE(c.argv);
    answer(c.out, c.status);
    EXPECT_EQ(run_file_picker(c.options), c.result);
    // Must follow the picker call, which is what makes the script write the record.
    EXPECT_EQ(argv(), c.argv);
  }
}

// Folder and name are joined into one path. Without a name the folder keeps a trailing slash, so
// that zenity takes it as the place to start and not as a file name.
TEST_F(ZenityTest, SaveDialogStartsInTheFolderWithTheName) {
  answer("/home/u/out.md\n", 0);
  auto saved = run_save_picker({"/home/u", "notes.md"});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "/home/u/out.md");
  EXPECT_EQ(argv(),
            "--file-selection\n--title=Save file as...\n--save\n--confirm-overwrite\n"
            "--filename=/home/u/notes.md\n");
  answer("", 1);
  auto cancelled = run_save_picker({"/home/u", std::nullopt});
  // Checks the outer result only: cancelling succeeds and holds an empty optional, so callers can
  // tell it from a failure.
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);
  EXPECT_EQ(argv(),
            "--file-selection\n--title=Save file as...\n--save\n--confirm-overwrite\n"
            "--filename=/home/u/\n");
}

TEST_F(ZenityTest, WithoutAnyDialogTheErrorSaysWhatToInstall) {
  ::setenv("PATH", home.root().c_str(), 1);
  // PATH now names just the temporary home, and the fake zenity lies one level down in bin, so it
  // is not found. With no bus address either, both kinds of dialog are out of reach. TearDown
  // restores PATH.
  auto chosen = run_file_picker({});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(),
            "choose a file: no file dialog is available: install xdg-desktop-portal or zenity");
}

}  // namespace
}  // namespace pembraui::platform
