/*
 * Finds declarations in source text one line at a time, without parsing across lines. The path's
 * extension picks a language, each line is trimmed and given to that language's matcher, and a hit
 * becomes a symbol with its name, kind, line number and byte offset. The matchers for Rust, C,
 * JavaScript, Kotlin and Swift share first_rule, which tries prefixes in order; the others test
 * prefixes themselves. A line yields at most one symbol, and names remain views into the text
 * until the symbol is built.
 */
#include <array>
#include <optional>

#include "kelmora_common/utf8.hpp"
#include "kelmora_index/chunks.hpp"
#include "text.hpp"

namespace kelmora_index {
namespace {

using std::string_view;

// One value can stand for a family that shares its rules: Js also covers TypeScript, C covers C++,
// and Kotlin covers Java.
enum class Lang { None, Rust, Go, Js, Python, Ruby, C, Kotlin, Swift };

Lang language_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // A name without a dot, or with only a leading one such as .rs, has no language; for a.test.ts
  // the last dot counts and gives ts.
  if (dot == std::string::npos || dot == 0) return Lang::None;
  string_view ext = string_view(name).substr(dot + 1);
  // The longest known extension has five letters. The comparison below is case-sensitive, so RS
  // matches nothing.
  if (ext.empty() || ext.size() > 5 || !is_valid_utf8(ext)) return Lang::None;
  struct Entry {
    string_view ext;
    Lang lang;
  };
  static constexpr Entry kTable[] = {
      {"rs", Lang::Rust},   {"go", Lang::Go},      {"ts", Lang::Js},       {"js", Lang::Js},
      {"tsx", Lang::Js},    {"jsx", Lang::Js},     {"mjs", Lang::Js},      {"cjs", Lang::Js},
      {"py", Lang::Python}, {"rb", Lang::Ruby},    {"c", Lang::C},         {"h", Lang::C},
      {"cc", Lang::C},      {"cpp", Lang::C},      {"cxx", Lang::C},       {"hpp", Lang::C},
      {"kt", Lang::Kotlin}, {"kts", Lang::Kotlin}, {"java", Lang::Kotlin}, {"swift", Lang::Swift},
  };
  for (const auto& e : kTable) {
    if (e.ext == ext) return e.lang;
  }
  return Lang::None;
}

// The limit is 128 bytes, not characters. _x1 passes, while 1x fails on its first character and
// a-b on the hyphen.
bool valid_name(string_view name) {
  if (name.empty() || name.size() > 128) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < name.size()) {
    // next_code_point moves pos forward, which is what ends this loop.
    char32_t cp = next_code_point(name, pos);
    bool ok = cp == '_' || (first ? is_alphabetic(cp) : is_alphanumeric(cp));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// The identifier at the start of `s` (after white space), if it is a valid name.
std::optional<string_view> take_identifier(string_view s, string_view* rest = nullptr) {
  s = trim_leading_white_space(s);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    char32_t cp = next_code_point(s, next);
    if (cp != '_' && !is_alphanumeric(cp)) break;
    pos = next;
  }
  // From foo(bar) this takes foo and leaves (bar) as the rest. A run such as 2fa is collected
  // whole and then refused by valid_name, in which case rest is not written.
  string_view name = s.substr(0, pos);
  if (!valid_name(name)) return std::nullopt;
  if (rest) *rest = s.substr(pos);
  return name;
}

// The trailing space belongs to each entry, so a word like publicKey is not cut.
constexpr std::array<string_view, 21> kModifiers = {
    "pub(crate) ", "pub(super) ", "pub(in ",   "pub ",      "private ",        "protected ",
    "public ",     "static ",     "async ",    "override ", "abstract ",       "final ",
    "open ",       "internal ",   "external ", "inline ",   "export default ", "export async ",
    "export ",     "default ",    "declare ",
};

// Repeats until a full pass removes nothing, so modifiers may come in any order: export default
// async function f loses export default, then async, and leaves function f.
string_view strip_modifiers(string_view text) {
  bool removed = true;
  while (removed) {
    removed = false;
    for (string_view m : kModifiers) {
      if (text.starts_with(m)) {
        text.remove_prefix(m.size());
        removed = true;
      }
    }
  }
  return text;
}

// Terminator sets; the line feed of every set never occurs in a trimmed line.
constexpr string_view T1 = "(< \n\r", T2 = " <({;\n", T3 = " <{;\n", T4 = " <{\n", T5 = " <=\n",
                      T6 = " :\n", T7 = " ;{\n", T8 = " {\n", T9 = " :{<\n", T10 = "( \n",
                      T11 = "(<\n", T12 = " :{\n", T13 = " ({<\n";

// The name is what lies between a prefix and the first terminator: pub fn parse<T>(s: &str) with
// the prefix fn and T1 gives parse. If no terminator occurs, the whole rest is taken, and it must
// still be a valid name. The result is a view into the line.
std::optional<string_view> match_declaration(string_view line,
                                             std::initializer_list<string_view> prefixes,
                                             string_view terminators) {
  string_view text = strip_modifiers(line);
  for (string_view prefix : prefixes) {
    if (!text.starts_with(prefix)) continue;
    string_view rest = trim_leading_white_space(text.substr(prefix.size()));
    std::size_t cut = rest.find_first_of(terminators);
    string_view piece = rest.substr(0, cut);
    // A terminator right after the prefix means there is no name here, as in fun <T> with T11.
    if (piece.empty()) continue;
    piece = trim_white_space(piece);
    if (valid_name(piece)) return piece;
  }
  return std::nullopt;
}

// The name points into the scanned text and must not outlive it.
struct Found {
  string_view name;
  SymbolKind kind;
};

// The prefix list refers to a temporary array that lives only for the call to first_rule, so a
// Rule must not be kept.
struct Rule {
  std::initializer_list<string_view> prefixes;
  string_view terminators;
  SymbolKind kind;
};

// The first rule that gives a valid name wins, so the order of the rules decides between
// overlapping prefixes.
std::optional<Found> first_rule(string_view line, std::initializer_list<Rule> rules) {
  for (const Rule& rule : rules) {
    if (auto name = match_declaration(line, rule.prefixes, rule.terminators)) {
      return Found{*name, rule.kind};
    }
  }
  return std::nullopt;
}

std::optional<Found> rust_symbol(string_view line) {
  if (auto name = match_declaration(line, {"fn "}, T1)) {
    // Only a lowercase self on the same line makes a method: fn len(&self) is one, fn new() ->
    // Self is a function.
    bool method = line.find("self") != string_view::npos;
    return Found{*name, method ? SymbolKind::Method : SymbolKind::Function};
  }
  // Each set ends the name where that kind of declaration can: struct P(f64); gives P, type Id =
  // u32; gives Id and mod tests; gives tests.
  return first_rule(line, {
                              {{"struct "}, T2, SymbolKind::Struct},
                              {{"enum "}, T3, SymbolKind::Enum},
                              {{"trait "}, T4, SymbolKind::Trait},
                              {{"impl "}, T4, SymbolKind::Struct},
                              {{"type "}, T5, SymbolKind::Type},
                              {{"const "}, T6, SymbolKind::Constant},
                              {{"mod "}, T7, SymbolKind::Module},
                          });
}

// Guesses a function definition from the words before the first parenthesis. Comment lines and
// preprocessor lines are ruled out first.
std::optional<string_view> c_function_head(string_view line) {
  if (line.empty() || line.starts_with("//") || line.starts_with("#") || line.starts_with("*")) {
    return std::nullopt;
  }
  std::size_t paren = line.find('(');
  // A semicolon anywhere rules the line out, so int f(int a); gives nothing and int f(int a) {
  // gives f.
  if (paren == string_view::npos || line.find(';') != string_view::npos) return std::nullopt;
  // The words are looked for in the whole line, so a line such as } else if (x) { is refused as
  // well.
  for (string_view word : {"if ", "while ", "for ", "switch "}) {
    if (line.find(word) != string_view::npos) return std::nullopt;
  }
  string_view head = trim_white_space(line.substr(0, paren));
  // Split at white space; only the word count and the last word matter.
  std::size_t words = 0;
  string_view last;
  std::size_t pos = 0;
  while (pos < head.size()) {
    while (pos < head.size()) {
      // The position is advanced through a copy, so the character that ends a run is still there
      // for the next loop.
      std::size_t next = pos;
      if (!kelmora_common::is_unicode_white_space(next_code_point(head, next))) break;
      pos = next;
    }
    std::size_t start = pos;
    while (pos < head.size()) {
      std::size_t next = pos;
      if (kelmora_common::is_unicode_white_space(next_code_point(head, next))) break;
      pos = next;
    }
    if (pos > start) {
      ++words;
      last = head.substr(start, pos - start);
    }
  }
  // At least a type and a name are needed: static int main passes with main, while a lone main
  // does not. In char *dup( and void Foo::run( the last word is no valid name, so neither gives a
  // symbol.
  if (words > 1 && valid_name(last)) return last;
  return std::nullopt;
}

std::optional<Found> c_symbol(string_view line) {
  // Forward declarations fall through: struct Foo; leaves Foo; with its semicolon, which is no
  // valid name, and that semicolon also stops the function check.
  if (auto found = first_rule(line, {
                                        {{"struct ", "typedef struct "}, T8, SymbolKind::Struct},
                                        {{"class "}, T9, SymbolKind::Class},
                                        {{"enum "}, T8, SymbolKind::Enum},
                                    })) {
    return found;
  }
  if (auto name = c_function_head(line)) return Found{*name, SymbolKind::Function};
  return std::nullopt;
}

std::optional<Found> js_symbol(string_view line) {
  if (auto found = first_rule(line, {
                                        {{"function "}, T10, SymbolKind::Function},
                                        {{"class "}, T4, SymbolKind::Class},
                                        {{"interface "}, T4, SymbolKind::Interface},
                                        {{"type "}, T5, SymbolKind::Type},
                                    })) {
    return found;
  }
  // These prefixes are tested on the line as it stands, without stripping modifiers, so the export
  // forms are listed on their own.
  for (string_view prefix :
       {"export const ", "const ", "export let ", "let ", "export var ", "var "}) {
    if (!line.starts_with(prefix)) continue;
    string_view rest;
    auto name = take_identifier(line.substr(prefix.size()), &rest);
    if (!name) continue;
    rest = trim_leading_white_space(rest);
    // The text after the name decides: const add = (a, b) => a + b is a function and const LIMIT =
    // 5 a constant. The value itself is not parsed, so anything opening with a parenthesis counts
    // as a function.
    if (rest.starts_with("= function") || rest.starts_with("= async function") ||
        rest.starts_with("= (") || rest.starts_with("= async (")) {
      return Found{*name, SymbolKind::Function};
    }
    // A colon covers a typed declaration such as const x: number = 1. Variables made with let or
    // var are reported as constants too, and let count; gives nothing.
    if (rest.starts_with("=") || rest.starts_with(":")) return Found{*name, SymbolKind::Constant};
    return std::nullopt;
  }
  return std::nullopt;
}

// Needs the untrimmed line as well, because indentation is the only sign of a method: an indented
// def run is a Method, one at the margin a Function. A def nested in a function therefore counts
// as a Method too.
std::optional<Found> python_symbol(string_view line, string_view raw) {
  bool indented = false;
  if (!raw.empty()) {
    std::size_t pos = 0;
    indented = kelmora_common::is_unicode_white_space(next_code_point(raw, pos));
  }
  SymbolKind def_kind = indented ? SymbolKind::Method : SymbolKind::Function;
  for (auto [prefix, kind] :
       {std::pair{string_view("def "), def_kind}, std::pair{string_view("async def "), def_kind},
        std::pair{string_view("class "), SymbolKind::Class}}) {
    if (line.starts_with(prefix)) {
      if (auto name = take_identifier(line.substr(prefix.size()))) return Found{*name, kind};
      // A later prefix cannot match a line that began with this one.
    }
  }
  return std::nullopt;
}

std::optional<Found> ruby_symbol(string_view line) {
  // The longer prefix must come first: with def alone, def self.build would be named self instead
  // of build.
  for (auto [prefix, kind] : {std::pair{string_view("def self."), SymbolKind::Method},
                              std::pair{string_view("def "), SymbolKind::Method},
                              std::pair{string_view("class "), SymbolKind::Class},
                              std::pair{string_view("module "), SymbolKind::Module}}) {
    if (line.starts_with(prefix)) {
      if (auto name = take_identifier(line.substr(prefix.size()))) return Found{*name, kind};
    }
  }
  return std::nullopt;
}

std::optional<Found> go_symbol(string_view line) {
  if (line.starts_with("func ")) {
    string_view rest = line.substr(5);
    if (rest.starts_with("(")) {
      // Skips the receiver: in func (s *Server) Run() the first closing parenthesis followed by a
      // space ends it, and the name read after it is Run.
      std::size_t close = rest.find(") ");
      if (close == string_view::npos) return std::nullopt;
      if (auto name = take_identifier(rest.substr(close + 2))) {
        return Found{*name, SymbolKind::Method};
      }
      return std::nullopt;
    }
    if (auto name = take_identifier(rest)) return Found{*name, SymbolKind::Function};
    return std::nullopt;
  }
  if (line.starts_with("type ")) {
    string_view rest = line.substr(5);
    auto name = take_identifier(rest);
    if (!name) return std::nullopt;
    // Starts as a plain type and is refined by the text after the keyword: type Point struct { is
    // a Struct, type Reader interface { an Interface, and type ID int stays a Type.
    SymbolKind kind = SymbolKind::Type;
    if (rest.find(" struct") != string_view::npos || line.ends_with("struct {")) {
      kind = SymbolKind::Struct;
    } else if (rest.find(" interface") != string_view::npos) {
      kind = SymbolKind::Interface;
    }
    return Found{*name, kind};
  }
  for (auto [prefix, kind] : {std::pair{string_view("const "), SymbolKind::Constant},
                              std::pair{string_view("var "), SymbolKind::Variable}}) {
    // A line opening a group, such as const (, names nothing itself and is passed over.
    if (line.starts_with(prefix) && !line.substr(prefix.size()).starts_with("(")) {
      if (auto name = take_identifier(line.substr(prefix.size()))) return Found{*name, kind};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Functions are reported as Function even inside a class. T11 has no space in it, so everything
// between fun and the parenthesis must be one valid name; fun String.hi() gives no symbol.
std::optional<Found> kotlin_symbol(string_view line) {
  return first_rule(line, {
                              {{"class ", "data class ", "sealed class "}, T13, SymbolKind::Class},
                              {{"interface "}, T4, SymbolKind::Interface},
                              {{"enum "}, T8, SymbolKind::Enum},
                              {{"fun "}, T11, SymbolKind::Function},
                          });
}

std::optional<Found> swift_symbol(string_view line) {
  // T9 and T12 include the colon, so class A: B { gives A. Protocols are reported as Interface.
  return first_rule(line, {
                              {{"func "}, T11, SymbolKind::Function},
                              {{"class "}, T9, SymbolKind::Class},
                              {{"struct "}, T9, SymbolKind::Struct},
                              {{"enum "}, T12, SymbolKind::Enum},
                              {{"protocol "}, T12, SymbolKind::Interface},
                          });
}

// The trimmed line loses indentation and line break; Python alone also gets the raw one.
std::optional<Found> symbol_of_line(Lang lang, string_view raw) {
  string_view line = trim_white_space(raw);
  switch (lang) {
    case Lang::Rust:
      return rust_symbol(line);
    case Lang::Go:
      return go_symbol(line);
    case Lang::Js:
      return js_symbol(line);
    case Lang::Python:
      return python_symbol(line, raw);
    case Lang::Ruby:
      return ruby_symbol(line);
    case Lang::C:
      return c_symbol(line);
    case Lang::Kotlin:
      return kotlin_symbol(line);
    case Lang::Swift:
      return swift_symbol(line);
    case Lang::None:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Returns symbols in text order, and an empty list when the extension is unknown.
std::vector<Symbol> extract_symbols(const std::filesystem::path& path, std::string_view text) {
  std::vector<Symbol> out;
  Lang lang = language_of(path);
  if (lang == Lang::None) return out;
  std::size_t pos = 0;
  std::uint64_t line_no = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // The line feed belongs to its line, so a text ending in one adds no empty last line, and a
    // last line without one runs to the end of the text.
    std::size_t end = nl == string_view::npos ? text.size() : nl + 1;
    if (auto found = symbol_of_line(lang, text.substr(pos, end - pos))) {
      out.push_back(Symbol{std::string(found->name), found->kind, line_no, pos});
    }
    pos = end;
    ++line_no;
  }
  return out;
}

}  // namespace kelmora_index
