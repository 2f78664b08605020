#include "kelmora/auth/deep_link.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "log_capture.hpp"

namespace kelmora::auth {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, QuotesTheExecutableSoTheLinkStaysOneArgument) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/kelmora/kelmora", "Exec=\"/opt/kelmora/kelmora\" %u\n"},
      {"/home/a b/My Apps/kelmora", "Exec=\"/home/a b/My Apps/kelmora\" %u\n"},
      {"/odd/$x`y\"z/k", "Exec=\"/odd/\\\\$x\\\\`y\\\\\"z/k\" %u\n"},
      {"/odd/back\\slash/100%/k", "Exec=\"/odd/back\\\\\\\\slash/100%%/k\" %u\n"},
  };
  for (const auto& [exe, line] : cases) {
    auto text = desktop_entry_text(exe);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("MimeType=x-scheme-handler/kelmora;\n"), std::string::npos);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  }
}

TEST(RegisterUriScheme, WritesTheHandlerAndAsksXdgMime) {
  kelmora_common::testing::TempHome home;
  const auto apps = home.data() / "applications";
  const auto marker = home.root() / "xdg-mime-args";
  const auto script = home.root() / "fake-xdg-mime";
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      script, "#!/bin/sh\nprintf '%s ' \"$@\" > '" + marker.string() + "'\n", 0755));
  testing::LogCapture logs;
  register_uri_scheme({apps, "/opt/kelmora dir/kelmora", script.string()});
  EXPECT_EQ(kelmora_common::read_file(apps / "kelmora.desktop").value_or(""),
            desktop_entry_text("/opt/kelmora dir/kelmora"));
  EXPECT_EQ(kelmora_common::read_file(marker).value_or(""),
            "default kelmora.desktop x-scheme-handler/kelmora ");
  EXPECT_EQ(logs.warnings(), 0) << logs.all();

  // A second run rewrites the entry for the program that runs now.
  register_uri_scheme({apps, "/moved/kelmora", script.string()});
  EXPECT_EQ(kelmora_common::read_file(apps / "kelmora.desktop").value_or(""),
            desktop_entry_text("/moved/kelmora"));
}

TEST(RegisterUriScheme, FailuresAreLoggedOnce) {
  kelmora_common::testing::TempHome home;
  testing::LogCapture logs;
  register_uri_scheme({home.data() / "applications", "/k", "/nonexistent/xdg-mime"});
  EXPECT_EQ(logs.count("Could not make the URI scheme handler the default: ", "ERROR"), 1);

  ASSERT_TRUE(kelmora_common::write_file_atomically(home.root() / "file", "x"));
  register_uri_scheme({home.root() / "file" / "applications", "/k", "/bin/true"});
  EXPECT_EQ(logs.count("Failed to create URI scheme handler folder: ", "ERROR"), 1);
  EXPECT_EQ(logs.warnings(), 2);
}

TEST(RegisterUriScheme, TheRunningProgramRegistersItself) {
  kelmora_common::testing::TempHome home;
  register_uri_scheme();
  auto text = kelmora_common::read_file(home.data() / "applications" / "kelmora.desktop");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(fs::read_symlink("/proc/self/exe").string()), std::string::npos);
}

}  // namespace
}  // namespace kelmora::auth
