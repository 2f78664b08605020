/*
 * Covers registering the program for kelmora: links and handing a URL to the browser. Small shell
 * scripts take the place of xdg-mime and xdg-open and write down the arguments they get, so the
 * checks see what the real tool would receive. Registration writes a desktop entry under a
 * temporary home and then runs the tool; its failures are read from the log.
 */
#include "kelmora/auth/deep_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kelmora/auth/browser.hpp"

#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::auth {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, QuotesTheExecutableSoTheLinkStaysOneArgument) {
  // Two rounds of escaping meet here: quoting puts a backslash before $, `, " and \, and the
  // entry's string format doubles each backslash. So in the file $ has two backslashes before it,
  // one backslash becomes four, and % becomes %%.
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
  kelmora_common::testing::LogCapture logs;
  register_uri_scheme({apps, "/opt/kelmora dir/kelmora", script.string()});
  EXPECT_EQ(kelmora_common::read_file(apps / "kelmora.desktop").value_or(""),
            desktop_entry_text("/opt/kelmora dir/kelmora"));
  // The script puts a space after each argument, hence the one at the end. Reading the marker at
  // once needs registration to have waited for the tool to finish.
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
  kelmora_common::testing::LogCapture logs;
  register_uri_scheme({home.data() / "applications", "/k", "/nonexistent/xdg-mime"});
  EXPECT_EQ(logs.count("Could not make the URI scheme handler the default: ", "ERROR"), 1);

  // A plain file in the middle of the path makes creating the folder fail.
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

TEST(OpenInBrowser, PassesTheUrlAsOneArgumentWithoutAShell) {
  kelmora_common::testing::TempHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  const auto fifo = home.root() / "opened";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(kelmora_common::write_file_atomically(
      bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + fifo.string() + "'\n",
      0755));
  const char* old_path = std::getenv("PATH");
  // Copied, because the setenv below may invalidate the pointer from getenv.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);

  // A shell would run touch, split at the space and end the command at the semicolon; the missing
  // file x and the argument count of 1 show that none interpreted it.
  const std::string url = "https://w.example.com/login?a=1&b=$(touch x);c='d' e";
  // Opened for reading before the script starts; without O_NONBLOCK this open would wait for a
  // writer that doesn't exist yet.
  int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(open_in_browser(url));
  std::string got;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30000) > 0) {
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // No bytes can mean that the writer hasn't opened the pipe yet or that it has finished; having
    // text already tells the two apart.
    if (n <= 0) {
      if (!got.empty()) break;
      continue;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(got, "1|" + url);
  EXPECT_FALSE(std::filesystem::exists("x"));

  EXPECT_FALSE(open_in_browser("file:///etc/passwd"));
  EXPECT_FALSE(open_in_browser("javascript:alert(1)"));
}

}  // namespace
}  // namespace kelmora::auth
