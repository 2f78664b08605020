/*
 * Checks how the printed output of ls and of PowerShell's dir becomes a list of entries with name,
 * kind, colour, size and date, and how such entries are sorted. Output goes to parse_dir_listing
 * as styled lines, either captured from a real ls in a temporary folder or written out by hand.
 * When a folder is passed along, what is on disk outranks the printed cues; without one, colours,
 * trailing slashes and mode letters have to do. listing_folder finds that folder from the command,
 * the working directory and the home directory.
 */
#include "console/dir_listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "kelmora_common/process.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::console {
namespace {

const ListingPalette kPalette{
    {0, 0, 200, 255}, {0, 200, 0, 255}, {220, 220, 220, 255}, {200, 100, 0, 255}};

// Each line becomes a single span without colour. A final newline adds no empty line, and empty
// output gives no lines at all.
std::vector<StyledLine> plain_lines(std::string_view output) {
  std::vector<StyledLine> lines;
  while (!output.empty()) {
    auto nl = output.find('\n');
    lines.push_back({{std::string(output.substr(0, nl)), std::nullopt}});
    // The npos check keeps the loop finite: npos + 1 wraps round to 0, which would hand back the
    // same text again. A last line without a newline is still kept, since substr(0, npos) takes
    // the whole rest.
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
  }
  return lines;
}

// No listing and an empty listing both come out as an empty vector, so a test that cares about the
// difference checks has_value first.
std::vector<std::string> names(const std::optional<std::vector<ListingEntry>>& entries) {
  std::vector<std::string> out;
  if (entries) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

TEST(DirListing, ReadsRealGnuLsColumnsWithQuotedNames) {
  kelmora_common::testing::TempHome home;
  auto dir = home.root() / "listing";
  std::filesystem::create_directories(dir / "sub dir");
  // Names that strain the column splitting: "x  y" holds the same double blank that separates
  // columns, so only its quotes keep it whole.
  for (const char* name : {"plain.txt", "my file.txt", "it's", "x  y", "a\nb", "tab\there"}) {
    std::ofstream(dir / name) << "x";
  }
  kelmora_common::SpawnOptions spawn;
  // What ls prints on a terminal: columns and shell-escape quoting.
  spawn.argv = {"ls", "-C", "-w", "60", "--quoting-style=shell-escape", "--color=never", "-F"};
  spawn.cwd = dir;
  auto out = kelmora_common::run_process(spawn);
  ASSERT_TRUE(out && out->status.success());

  auto entries = parse_dir_listing("ls -F", plain_lines(out->out), dir, kPalette);
  ASSERT_TRUE(entries) << out->out;
  // ls orders names by locale, so they are sorted by bytes here before the comparison.
  auto got = names(entries);
  std::sort(got.begin(), got.end());
  // ls writes the newline and the tab as escapes, and the parser puts one question mark in place
  // of each.
  const std::vector<std::string> expected = {"a?b",     "it's",     "my file.txt", "plain.txt",
                                             "sub dir", "tab?here", "x  y"};
  EXPECT_EQ(got, expected) << out->out;
  auto sub = std::find_if(entries->begin(), entries->end(),
                          [](const auto& e) { return e.name == "sub dir"; });
  EXPECT_EQ(sub->kind, EntryKind::Directory);
  EXPECT_EQ(sub->color, kPalette.blue);
}

// Plain ls (no colour, no "/") in a real folder: what each name is comes from the folder,
// with the size and date of the files.
TEST(DirListing, KindsComeFromTheListedFolder) {
  kelmora_common::testing::TempHome home;
  namespace fs = std::filesystem;
  const fs::path dir = home.root() / "listed";
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "notes.txt") << "12345";
  // The target exists and is a plain file, so following the link would give File; the Symlink
  // expected below shows that the entry's own type is read.
  fs::create_symlink("notes.txt", dir / "link");
  // A directory printed in blue that is a file on disk: the folder wins.
  std::ofstream(dir / "blue");
  kelmora_common::SpawnOptions spawn;
  // Here ls writes to a pipe, where it would put one name on each line, so -C asks for columns.
  spawn.argv = {"ls", "-C", "--color=never"};
  spawn.cwd = dir;
  auto out = kelmora_common::run_process(spawn);
  ASSERT_TRUE(out && out->status.success());
  std::vector<StyledLine> lines = plain_lines(out->out);
  auto entries = parse_dir_listing("ls", lines, dir, kPalette);
  ASSERT_TRUE(entries) << out->out;
  // An unlisted name gives an empty optional, which fails the comparison instead of passing for
  // some kind.
  const auto kind_of = [&](std::string_view name) {
    for (const auto& e : *entries) {
      if (e.name == name) return std::optional(e.kind);
    }
    return std::optional<EntryKind>();
  };
  EXPECT_EQ(kind_of("sub"), EntryKind::Directory);
  EXPECT_EQ(kind_of("link"), EntryKind::Symlink);
  EXPECT_EQ(kind_of("notes.txt"), EntryKind::File);
  EXPECT_EQ(kind_of("blue"), EntryKind::File);
  const auto notes = std::find_if(entries->begin(), entries->end(),
                                  [](const auto& e) { return e.name == "notes.txt"; });
  EXPECT_EQ(notes->size, 5u);
  ASSERT_TRUE(notes->modified);
  EXPECT_EQ(notes->modified->size(), 10u);  // YYYY-MM-DD
  // Without the folder only the printed cues tell, and a bare name is a file.
  auto unknown = parse_dir_listing("ls", lines, std::nullopt, kPalette);
  ASSERT_TRUE(unknown);
  for (const auto& e : *unknown) EXPECT_EQ(e.kind, EntryKind::File) << e.name;
  // The same blue span is parsed twice. Without a folder its colour makes it a directory; with
  // dir, where "blue" is a file on disk, it is a file.
  EXPECT_EQ(
      parse_dir_listing("ls", {{{"blue", kPalette.blue}}}, std::nullopt, kPalette)->front().kind,
      EntryKind::Directory);
  EXPECT_EQ(parse_dir_listing("ls", {{{"blue", kPalette.blue}}}, dir, kPalette)->front().kind,
            EntryKind::File);
}

// The folder a listing shows is the one the command listed.
TEST(DirListing, TheListedFolderIsTheOneOperand) {
  kelmora_common::testing::TempHome home;
  namespace fs = std::filesystem;
  const fs::path cwd = home.root() / "repo";
  const fs::path user = home.root() / "user";
  fs::create_directories(cwd / "src");
  fs::create_directories(user / "proj");
  std::ofstream(cwd / "file.txt");
  struct Case {
    std::string command;
    std::optional<fs::path> folder;
  };
  // A relative operand is resolved against cwd and ~ against user, options are skipped, and --
  // ends them. Two operands, a name that is no existing folder, or text the shell would expand
  // give no folder.
  const Case cases[] = {
      {"ls", cwd},
      {"ls -la --color=always", cwd},
      {"ls --color=always " + home.root().string(), home.root()},
      {"ls src", cwd / "src"},
      {"ls src/", cwd / "src"},
      {"ls ..", home.root()},
      {"ls '" + (cwd / "src").string() + "'", cwd / "src"},
      {"ls ~/proj", user / "proj"},
      {"ls ~", user},
      {"ls -- src", cwd / "src"},
      {"ls src ..", std::nullopt},    // several folders
      {"ls file.txt", std::nullopt},  // a file lists itself
      {"ls missing", std::nullopt},
      {"ls $HOME", std::nullopt},  // expanded by the shell
      {"ls *", std::nullopt},
  };
  for (const Case& c : cases) {
    auto folder = listing_folder(c.command, cwd, user);
    // Normalising folds repo/.. into its parent, so the two spellings compare equal. It keeps a
    // trailing slash, though, so the "src/" row passes only if the folder comes back without one.
    EXPECT_EQ(folder ? std::optional(folder->lexically_normal()) : std::nullopt,
              c.folder ? std::optional(c.folder->lexically_normal()) : std::nullopt)
        << c.command;
  }
}

TEST(DirListing, RecognisesCommandsAndRefusesLongFormat) {
  struct Case {
    const char* command;
    const char* output;
    std::optional<std::vector<std::string>> names;
  };
  // No names means the output is refused as a listing, an empty vector means a listing without
  // entries: silence after a bare "ls" is an empty directory, but after "ls some/path" it is
  // refused. A long-format option refuses even the plain output "a". An error line is skipped, so
  // "ls x y" still yields "y", while an error line alone is refused.
  const Case cases[] = {
      {"LS -a", ".  ..  .hidden  a", std::vector<std::string>{".", "..", ".hidden", "a"}},
      {"ls", "", std::vector<std::string>{}},  // an empty directory
      {"ls some/path", "", std::nullopt},
      {"ls -la", "total 4\ndrwxr-xr-x 2 u u 4096 Jan 1 00:00 .\n", std::nullopt},
      {"ls -l", "a\n", std::nullopt},
      {"ls --format=long", "a\n", std::nullopt},
      {"ls", "ls: cannot access 'x': No such file or directory\n", std::nullopt},
      {"ls x y", "ls: cannot access 'x': No such file or directory\ny\n",
       std::vector<std::string>{"y"}},
      {"ls", "ghost/  file\n", std::vector<std::string>{"ghost", "file"}},
      {"ls", "one\ttwo\n", std::vector<std::string>{"one", "two"}},
      {"ls", "single spaced line\n", std::vector<std::string>{"single", "spaced", "line"}},
      {"echo", "a  b\n", std::nullopt},
      {"dir --weird", "a  b\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto entries = parse_dir_listing(c.command, plain_lines(c.output), std::nullopt, kPalette);
    // Fatal on a mismatch, because the comparison below dereferences c.names whenever entries were
    // found.
    ASSERT_EQ(entries.has_value(), c.names.has_value());
    if (entries) {
      EXPECT_EQ(names(entries), *c.names);
    }
  }
  // The slash that is stripped from the name still decides the kind.
  auto ghost = parse_dir_listing("ls", plain_lines("ghost/"), std::nullopt, kPalette);
  EXPECT_EQ(ghost->front().kind, EntryKind::Directory);
}

TEST(DirListing, ReadsPowerShellTable) {
  const char* table =
      "\n    Directory: C:\\x\n\n"
      "Mode                 LastWriteTime         Length Name\n"
      "----                 -------------         ------ ----\n"
      "d----          15/03/2024    10:00                src\n"
      "-a---          15/03/2024    10:00          1,234 build.ps1\n"
      "la---          15/03/2024    10:00             12 link\n"
      "garbage line that is long enough to reach the name column\n";
  // This command was refused above for the output "a  b"; here the table's own layout is enough to
  // accept it.
  auto entries = parse_dir_listing("dir --weird", plain_lines(table), std::nullopt, kPalette);
  ASSERT_TRUE(entries);
  // The garbage line reaches the name column but does not start with a mode, and it yields no
  // entry.
  ASSERT_EQ(names(entries), (std::vector<std::string>{"src", "build.ps1", "link"}));
  EXPECT_EQ((*entries)[0].kind, EntryKind::Directory);
  // A blank Length gives no size rather than zero.
  EXPECT_FALSE((*entries)[0].size);
  // The mode "-a---" says nothing about running it; the .ps1 ending makes it executable.
  EXPECT_EQ((*entries)[1].kind, EntryKind::Executable);
  // The thousands comma is dropped before the number is read: "1,234" becomes 1234.
  EXPECT_EQ((*entries)[1].size, 1234u);
  EXPECT_EQ((*entries)[2].kind, EntryKind::Symlink);
  EXPECT_EQ((*entries)[2].color, kPalette.foreground.with_alpha(229));
}

TEST(DirListing, PrintedColoursAndOrdering) {
  // This shade differs from the palette's blue, so the check below shows that a directory takes
  // the palette's colour, while red stays as printed.
  const Rgba dir_blue{10, 10, 220, 255};
  const Rgba red{255, 0, 0, 255};
  std::vector<StyledLine> lines = {{{"src", dir_blue},
                                    {"  ", std::nullopt},
                                    {"bad", red},
                                    {"  ", std::nullopt},
                                    {"Zed", std::nullopt}}};
  auto entries = parse_dir_listing("ls", lines, std::nullopt, kPalette);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].kind, EntryKind::Directory);
  EXPECT_EQ((*entries)[0].color, kPalette.blue);
  EXPECT_EQ((*entries)[1].color, red);
  EXPECT_EQ((*entries)[2].color, kPalette.foreground.with_alpha(229));

  ListingEntry big{100, "b", std::nullopt, {}, EntryKind::File};
  ListingEntry small{1, "A", std::nullopt, {}, EntryKind::File};
  ListingEntry unsized{std::nullopt, "a", std::nullopt, {}, EntryKind::File};
  ListingEntry dir{std::nullopt, "z", std::nullopt, {}, EntryKind::Directory};
  // Kind is compared before name, or "z" would come after "A".
  EXPECT_TRUE(listing_order(dir, small));
  EXPECT_TRUE(listing_order(small, big));
  // Names compare in lower case beyond ASCII too.
  ListingEntry umlaut_a{std::nullopt, "\u00e4a", std::nullopt, {}, EntryKind::File};
  ListingEntry umlaut_b{std::nullopt, "\u00c4b", std::nullopt, {}, EntryKind::File};
  // By raw bytes "Äb" would come first, C3 84 against C3 A4. In lower case both start with ä, and
  // a before b decides.
  EXPECT_TRUE(listing_order(umlaut_a, umlaut_b));
  EXPECT_FALSE(listing_order(umlaut_b, umlaut_a));
  EXPECT_TRUE(listing_order_by(true, big, small));
  // A known size goes ahead of a missing one, even a size of 1.
  EXPECT_TRUE(listing_order_by(true, small, unsized));
  EXPECT_FALSE(listing_order_by(true, unsized, small));
  auto sorted = [](bool by_size, std::vector<ListingEntry> v) {
    // The sort has to be stable: entries that compare equal, such as two files of 10 bytes, must
    // keep their printed order, which a plain sort does not promise.
    std::ranges::stable_sort(v, [by_size](const ListingEntry& a, const ListingEntry& b) {
      return listing_order_by(by_size, a, b);
    });
    std::string out;
    for (const auto& e : v) out += e.name + " ";
    return out;
  };
  auto file = [](std::string name, std::optional<std::uint64_t> size) {
    return ListingEntry{size, std::move(name), std::nullopt, {}, EntryKind::File};
  };
  auto folder = [](std::string name) {
    return ListingEntry{std::nullopt, std::move(name), std::nullopt, {}, EntryKind::Directory};
  };
  // By size: directories first, larger first, equal sizes and folders in the printed order.
  EXPECT_EQ(sorted(true, {folder("src"), file("a", 10), file("b", 200), file("c", 10)}),
            "src b a c ");
  // Folders tie when sorting by size, so z stays ahead of a, and the file of size 0 stays ahead of
  // the one without a size.
  EXPECT_EQ(sorted(true, {folder("z"), folder("a"), file("y", 0), file("x", std::nullopt)}),
            "z a y x ");
  // With the sizes equal the names decide after the folder: alpha precedes Zeta, though a capital
  // Z comes before a small a in ASCII.
  EXPECT_EQ(sorted(false, {file("Zeta.txt", 1), file("alpha.txt", 1), folder("Docs")}),
            "Docs alpha.txt Zeta.txt ");
  // The ending decides, whatever its case, and .sh is not among those that count.
  EXPECT_TRUE(is_executable_name("RUN.CMD"));
  EXPECT_FALSE(is_executable_name("run.sh"));
}

}  // namespace
}  // namespace kelmora::console
