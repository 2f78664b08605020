// Each shell's quoting of a path in a line of its own code.

#include "kelmora_shell_hooks/quoting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelmora_shell_hooks {
namespace {

struct QuoteCase {
  std::string (*quote)(std::string_view);
  const char* text;
  const char* quoted;
};

TEST(Quoting, EachShellKeepsTheTextOneWordAndLiteral) {
  const QuoteCase cases[] = {
      {quote_posix, "/tmp/plain dir", "'/tmp/plain dir'"},
      {quote_posix, "/tmp/it's", "'/tmp/it'\\''s'"},
      {quote_posix, "$HOME `x`", "'$HOME `x`'"},
      {quote_fish, "it's a\\b", "'it\\'s a\\\\b'"},
      {quote_powershell, "it's", "'it''s'"},
      // A typographic quote mark would end PowerShell's string as the plain one does.
      {quote_powershell, "Bob\u2019s", "'Bob\u2019\u2019s'"},
      {quote_nushell, "plain", "'plain'"},
      {quote_nushell, "it's '#x", "r##'it's '#x'##"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(c.quote(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace kelmora_shell_hooks
