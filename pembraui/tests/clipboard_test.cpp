// Clipboard formats as other X clients write them: URI lists and HTML in UTF-16.

#include <gtest/gtest.h>

#include "pembraui/platform/clipboard.hpp"

namespace pembraui::platform {
namespace {

TEST(ClipboardFormatTest, UriListsGiveLocalPaths) {
  // Comments, blank lines, other hosts and other schemes yield no path. Malformed escapes stay as
  // written, while an escaped byte that is not valid UTF-8 becomes U+FFFD.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"file:///home/u/a.txt\nfile:///home/u/b%C3%A9.txt\n", {"/home/u/a.txt", "/home/u/bé.txt"}},
      {"#comment\r\n\r\nfile:///x\r\n", {"/x"}},
      {"file://otherhost/x\nhttp://x/y\nfile:nohost\n", {}},
      {"file:///bad%ZZ%4", {"/bad%ZZ%4"}},
      {"file:///%FF", {"/\xEF\xBF\xBD"}},
  };
  for (const auto& [list, paths] : cases) EXPECT_EQ(paths_from_uri_list(list), paths) << list;
}

TEST(ClipboardFormatTest, HtmlInUtf16IsDecoded) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, where a plain C string would end. The byte order
  // mark picks the byte order, and half a surrogate pair at the end becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"<b>x</b>\0"s, "<b>x</b>"},
      {"\xFF\xFE<\0b\0>\0\xe9\0\x3d\xd8\x00\xde"s, "<b>é😀"},
      {"\xFE\xFF\0<\0b\xd8\x3d"s, "<b\xEF\xBF\xBD"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(html_from_selection(bytes), text);
}

TEST(ClipboardFormatTest, TextIsOfferedAsUtf8AndLatin1) {
  auto offers = clipboard_offers({.plain_text = "ü€"});
  EXPECT_EQ(offers.at("UTF8_STRING"), "ü€");
  // Latin-1 has ü as one byte but no euro sign, hence the question mark.
  EXPECT_EQ(offers.at("STRING"), "\xfc?");
  EXPECT_FALSE(offers.contains("text/html"));
  EXPECT_EQ(clipboard_offers({.plain_text = "", .html = "<i>x</i>"}).at("text/html"), "<i>x</i>");
}

}  // namespace
}  // namespace pembraui::platform
