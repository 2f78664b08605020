// Desktop services that need no display: URL checks, the opener's argument vector,
// notification escaping and the colour scheme.

#include "pembraui/platform/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace pembraui::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenUrlTest, OnlyKnownSchemesAreOpenable) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b", true},
      {"HTTP://example.com", true},
      {"file:///tmp/x", true},
      {"kelmora://auth?code=1", true},
      {"javascript:alert(1)", false},
      {"ftp://host/file", false},
      {"-https://x", false},
      {"", false},
      {"https://", false},
      {"/etc/passwd", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_url(url), ok) << url;
  // The opening call refuses an unknown scheme too, not just the check.
  EXPECT_FALSE(open_url("ssh://host"));
}

// A fake xdg-open first on PATH writes its arguments, one a line, to a file.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = home.root() / "bin";
    fs::create_directories(bin);
    record = home.root() / "argv.txt";
    std::ofstream script(bin / "xdg-open");
    // The record is written under a temporary name and then renamed, so once recorded() sees the
    // file it is complete.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
           << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    // Closing flushes the script; Linux also refuses to execute a file that is still open for
    // writing.
    script.close();
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // Building a std::string from a null pointer is undefined, so an unset PATH is saved as empty.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

  // The opener is not waited for: wait for its record instead.
  std::string recorded() {
    // If no record appears within 20 seconds the loop ends, so the test fails on its comparison
    // instead of hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    auto text = kelmora_common::read_file(record);
    return text ? *text : "";
  }

  kelmora_common::testing::TempHome home;
  fs::path bin, record;
  std::string old_path;
};

// The script writes one line for each argument, so a single line shows that the space did not
// split the URL and that no shell acted on the semicolon or the $( ).
TEST_F(OpenerTest, UrlReachesTheOpenerAsOneArgument) {
  ASSERT_TRUE(open_url("https://example.com/a b;$(rm -rf x)"));
  EXPECT_EQ(recorded(), "https://example.com/a b;$(rm -rf x)\n");
}

// The added "./" keeps the opener from reading the name as options.
TEST_F(OpenerTest, PathStartingWithADashStaysAPath) {
  ASSERT_TRUE(open_path("-rf notes.txt"));
  EXPECT_EQ(recorded(), "./-rf notes.txt\n");
}

// Given docs/a.txt, the opener must receive docs and not the file itself.
TEST_F(OpenerTest, ContainingFolderOfAFileIsItsFolder) {
  fs::create_directories(home.root() / "docs");
  ASSERT_TRUE(kelmora_common::write_file_atomically(home.root() / "docs" / "a.txt", "x"));
  open_containing_folder((home.root() / "docs" / "a.txt").string());
  EXPECT_EQ(recorded(), (home.root() / "docs").string() + "\n");
}

TEST(ContainingFolderTest, NothingToOpenIsLogged) {
  kelmora_common::testing::TempHome home;
  ASSERT_TRUE(kelmora_common::write_file_atomically(home.root() / "file", "x"));
  // In the first case the parent exists but is a regular file; in the second the name has no
  // parent part at all.
  const std::pair<std::string, const char*> cases[] = {
      {(home.root() / "file" / "inner").string(),
       "Parent directory is not a valid directory, not opening file"},
      {"bare-name.txt", "Neither file nor parent was a valid directory, not opening file"},
  };
  for (const auto& [path, message] : cases) {
    // A fresh capture for each case keeps an earlier message from satisfying a later check.
    kelmora_common::testing::LogCapture log;
    open_containing_folder(path);
    EXPECT_TRUE(log.contains(message)) << path;
  }
}

// The ampersands that the escapes themselves introduce must not be escaped again: "<" becomes
// "&lt;", not "&amp;lt;".
TEST(NotificationTest, MarkupIsEscaped) {
  EXPECT_EQ(escape_notification_markup("<b>a & \"b\"</b> 'c'"),
            "&lt;b&gt;a &amp; &quot;b&quot;&lt;/b&gt; &apos;c&apos;");
}

TEST(SystemThemeTest, NoSessionBusGivesDark) {
  kelmora_common::testing::TempHome home;
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the setenv below may invalidate the pointer from getenv. Afterwards the pointer
  // is only tested for null.
  std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.root() / "none").string()).c_str(), 1);
  // Unreachable portal: dark.
  EXPECT_EQ(system_theme(), SystemTheme::Dark);
  // A variable that was unset is removed again rather than left empty, which is a different state.
  if (old) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// Of the values tried only 2 gives Light; a missing value and 0 end up Dark just as 1 does.
TEST(SystemThemeTest, ColourSchemeValues) {
  EXPECT_EQ(theme_of_color_scheme(std::nullopt), SystemTheme::Dark);
  EXPECT_EQ(theme_of_color_scheme(0u), SystemTheme::Dark);
  EXPECT_EQ(theme_of_color_scheme(1u), SystemTheme::Dark);
  EXPECT_EQ(theme_of_color_scheme(2u), SystemTheme::Light);
}

}  // namespace
}  // namespace pembraui::platform
