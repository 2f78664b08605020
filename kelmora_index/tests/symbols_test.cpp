/*
 * Pins down how declarations are recognised line by line in source text of many languages. A table
 * drives one parameterised test, in which each row gives a file name, a line and the expected
 * symbol or none. Separate tests cover what a single line cannot show: the limit on name length,
 * names beyond ASCII, positions in a longer text and several declarations on one line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kelmora_index/chunks.hpp"

namespace kelmora_index {
namespace {

// The file name matters only through its extension, which selects the language rules; no such file
// is read. `name` is ignored when `kind` is nullopt.
struct LineCase {
  const char* file;
  const char* line;
  std::optional<SymbolKind> kind;  // nullopt: no symbol
  const char* name;
};

class SymbolLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(SymbolLineTest, OneLine) {
  const LineCase& c = GetParam();
  auto symbols = extract_symbols(c.file, c.line);
  if (!c.kind) {
    // The streamed message is evaluated only when the check fails, so symbols[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(symbols.empty()) << c.line << " gave " << symbols[0].name;
    return;
  }
  // Has to be an ASSERT, because the lines below index the first element.
  ASSERT_EQ(symbols.size(), 1u) << c.line;
  EXPECT_EQ(symbols[0].kind, *c.kind) << c.line;
  EXPECT_EQ(symbols[0].name, c.name) << c.line;
  EXPECT_EQ(symbols[0].line, 0u);
}

using K = SymbolKind;
// Matching is textual, and the rows record its exact results: `const fn zero()` gives a constant
// named "fn", and `enum class Color` an enum named "class". The kind can depend on context: a Rust
// fn taking self or an indented Python def is a Method, otherwise a Function. Rust's `impl Display
// for Point` records the name before `for`. The last three rows show that the extension is
// case-sensitive and that a name without one, such as "Makefile" or ".rs", yields nothing.
const LineCase kCases[] = {
    {"a.rs", "pub(crate) async fn run(&mut self) {", K::Method, "run"},
    {"a.rs", "pub fn new() -> Self {", K::Function, "new"},
    {"a.rs", "impl Display for Point {", K::Struct, "Display"},
    {"a.rs", "impl<T> Point<T> {", std::nullopt, ""},
    {"a.rs", "impl fmt::Display for Point {", std::nullopt, ""},
    {"a.rs", "trait Shape: Debug {", std::nullopt, ""},
    {"a.rs", "trait Shape {", K::Trait, "Shape"},
    {"a.rs", "const fn zero() -> u32", K::Constant, "fn"},
    {"a.rs", "const MAX: usize = 8;", K::Constant, "MAX"},
    {"a.rs", "pub(in crate::a) fn f()", std::nullopt, ""},
    {"a.rs", "struct Point<T> {", K::Struct, "Point"},
    {"a.rs", "mod tests;", K::Module, "tests"},
    {"a.go", "func (s *Server) Start(ctx context.Context) error {", K::Method, "Start"},
    {"a.go", "func main() {", K::Function, "main"},
    {"a.go", "type Handler interface {", K::Interface, "Handler"},
    {"a.go", "type Server struct {", K::Struct, "Server"},
    {"a.go", "type ID string", K::Type, "ID"},
    {"a.go", "var (", std::nullopt, ""},
    {"a.go", "const Limit = 3", K::Constant, "Limit"},
    {"a.go", "var count int", K::Variable, "count"},
    {"a.py", "    def helper(self):", K::Method, "helper"},
    {"a.py", "def main():", K::Function, "main"},
    {"a.py", "async def fetch(url):", K::Function, "fetch"},
    {"a.py", "class Model(Base):", K::Class, "Model"},
    {"a.rb", "def self.build", K::Method, "build"},
    {"a.rb", "def ==(other)", std::nullopt, ""},
    {"a.rb", "module Kelmora", K::Module, "Kelmora"},
    {"a.ts", "export default async function load() {", K::Function, "load"},
    {"a.ts", "export const handler = async (req) => {", K::Function, "handler"},
    {"a.ts", "const limit = 10;", K::Constant, "limit"},
    {"a.ts", "let x;", std::nullopt, ""},
    {"a.ts", "export const { a, b } = obj;", std::nullopt, ""},
    {"a.tsx", "export interface Props {", K::Interface, "Props"},
    {"a.js", "type Id = string", K::Type, "Id"},
    {"a.c", "static int parse_args(int argc, char **argv)", K::Function, "parse_args"},
    {"a.c", "int *alloc(size_t n)", std::nullopt, ""},
    {"a.c", "if (x) {", std::nullopt, ""},
    {"a.c", "foo(bar);", std::nullopt, ""},
    {"a.c", "typedef struct {", std::nullopt, ""},
    {"a.cpp", "enum class Color {", K::Enum, "class"},
    {"a.hpp", "class Widget : public Base {", K::Class, "Widget"},
    {"a.kt", "data class User(val id: Int)", K::Class, "User"},
    {"a.kt", "fun <T> id(x: T) = x", std::nullopt, ""},
    {"a.java", "public final class Main {", K::Class, "Main"},
    {"a.swift", "public func run() {", K::Function, "run"},
    {"a.swift", "protocol Drawable {", K::Interface, "Drawable"},
    {"Main.RS", "fn main() {}", std::nullopt, ""},
    {"Makefile", "fn main() {}", std::nullopt, ""},
    {".rs", "fn main() {}", std::nullopt, ""},
};

// Turns each row into a test of its own, so one failing line does not hide the others.
INSTANTIATE_TEST_SUITE_P(Table, SymbolLineTest, ::testing::ValuesIn(kCases));

// A name of 128 letters is accepted; with 129 the declaration is dropped altogether, not recorded
// under a shortened name.
TEST(Symbols, NameLengthLimit) {
  std::string ok(128, 'a'), long_name(129, 'a');
  ASSERT_EQ(extract_symbols("a.rs", "fn " + ok + "() {}").size(), 1u);
  EXPECT_TRUE(extract_symbols("a.rs", "fn " + long_name + "() {}").empty());
}

TEST(Symbols, UnicodeNames) {
  // The letters ü and ß take two bytes each in UTF-8, so a scan by single ASCII characters would
  // cut the name short.
  auto symbols = extract_symbols("a.py", "def grüße():\n");
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].name, "grüße");
  // Devanagari vowel signs are marks, yet alphabetic: a name is made of them too.
  for (const char* name : {"गिनती", "\u093Fx"}) {
    symbols = extract_symbols("a.rs", std::string("fn ") + name + "() {}");
    ASSERT_EQ(symbols.size(), 1u) << name;
    EXPECT_EQ(symbols[0].name, name);
  }
}

TEST(Symbols, PositionsAreLineStartsWithinTheText) {
  // The last line has no newline at its end and must still be scanned.
  std::string text = "use x;\n// note\nfn c() {}";
  auto symbols = extract_symbols("lib.rs", text);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0].line, 2u);
  // "use x;" and its newline take 7 bytes, "// note" and its newline 8, so the third line starts
  // at byte 15 and has the zero-based index 2.
  EXPECT_EQ(symbols[0].byte_offset, 7u + 8u);
}

TEST(Symbols, OnlyTheFirstDeclarationOfALineCounts) {
  // B is passed over, yet scanning resumes on the next line and finds E.
  auto symbols = extract_symbols("a.rs", "struct A; struct B;\nenum E {}\n");
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].name, "A");
  EXPECT_EQ(symbols[1].name, "E");
  EXPECT_EQ(symbols[1].kind, SymbolKind::Enum);
}

}  // namespace
}  // namespace kelmora_index
