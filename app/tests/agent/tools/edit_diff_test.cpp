#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelmora/agent/tools/edit_diff.hpp"

namespace kelmora::agent::tools {
namespace {

using K = DiffLineKind;

TEST(EditDiffTest, OneRegionBetweenCommonPrefixAndSuffix) {
  struct Case {
    std::string old_text, new_text;
    std::vector<DiffLine> lines;
    std::uint64_t added, removed;
  };
  const Case cases[] = {
      {"a\nb", "a\nb", {{K::Context, "a"}, {K::Context, "b"}}, 0, 0},
      {"a\nb", "a\nb\nc", {{K::Context, "a"}, {K::Context, "b"}, {K::Add, "c"}}, 1, 0},
      {"x\n", "y\n", {{K::Remove, "x"}, {K::Add, "y"}, {K::Context, ""}}, 1, 1},
      {"", "a", {{K::Remove, ""}, {K::Add, "a"}}, 1, 1},
      {"1\n2\n3\nold\n4\n5\n6",
       "1\n2\n3\nnew\n4\n5\n6",
       {{K::Context, "2"},
        {K::Context, "3"},
        {K::Remove, "old"},
        {K::Add, "new"},
        {K::Context, "4"},
        {K::Context, "5"}},
       1,
       1},
      {"a\r\nb\r\n",
       "a\r\nc\r\n",
       {{K::Context, "a\r"}, {K::Remove, "b\r"}, {K::Add, "c\r"}, {K::Context, ""}},
       1,
       1},
  };
  for (const auto& c : cases) {
    auto d = edit_diff::compute_file_diff("f", c.old_text, c.new_text);
    EXPECT_EQ(d.lines, c.lines) << c.old_text << " -> " << c.new_text;
    EXPECT_EQ(d.added, c.added);
    EXPECT_EQ(d.removed, c.removed);
    EXPECT_FALSE(d.truncated);
  }
  std::string big;
  for (int i = 0; i < 70; ++i) big += std::to_string(i) + "\n";
  auto d = edit_diff::compute_file_diff("f", "", big);
  EXPECT_EQ(d.lines.size(), 60u);
  EXPECT_TRUE(d.truncated);
  EXPECT_EQ(d.added, 70u);  // the shared empty last line is no addition
}

TEST(EditDiffTest, RegistryAndJsonForms) {
  EditDiff diff{{edit_diff::compute_file_diff("p", "a\n", "b\n")}};
  edit_diff::record_diff("", diff);
  EXPECT_FALSE(edit_diff::get_diff(""));
  edit_diff::record_diff("id", diff);
  edit_diff::record_diff("id", EditDiff{});
  EXPECT_EQ(edit_diff::get_diff("id"), diff);

  const nlohmann::ordered_json written = edit_diff::to_json(diff);
  EXPECT_EQ(written.dump(),
            R"({"files":[{"path":"p","added":1,"removed":1,"lines":[{"kind":"Remove","text":"a"},)"
            R"({"kind":"Add","text":"b"},{"kind":"Context","text":""}],"truncated":false}]})");
  EXPECT_EQ(edit_diff::edit_diff_from_json(nlohmann::json(written)), diff);
  auto array_form = edit_diff::edit_diff_from_json(
      nlohmann::json::parse(R"([[["p",0,0,[[{"Add":null},"x"]],false]]])"));
  ASSERT_TRUE(array_form) << array_form.error().message();
  EXPECT_EQ(array_form->files[0].lines[0], (DiffLine{K::Add, "x"}));
  const char* bad[] = {
      R"({"files":[{"path":"p","added":1,"removed":1,"lines":[]}]})",
      R"({"files":[{"path":"p","added":1,"removed":1,"lines":[{"kind":"Added","text":""}],"truncated":false}]})",
      R"([[["p",0,0,[]]]])",
  };
  for (const char* b : bad) {
    EXPECT_FALSE(edit_diff::edit_diff_from_json(nlohmann::json::parse(b))) << b;
  }
  EXPECT_TRUE(edit_diff::edit_diff_from_json(nlohmann::json::parse(
      R"({"files":[{"path":"p","added":1,"removed":1,"lines":[],"truncated":false,"extra":1}]})")));
}

TEST(EditDiffTest, HunksWithALookAheadWindow) {
  using H = HunkLine::Kind;
  auto one = compute_diff_hunks("a\nb\nc\n", "a\nx\nc\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (DiffHunk{2, 2, {{H::Removed, "b"}, {H::Added, "x"}}}));
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "n" + std::to_string(i) + "\n";
  auto wide = compute_diff_hunks("a\nb\nc\n", "a\n" + ten + "b\nc\n");
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].lines.size(), 2u + 12u);
  EXPECT_EQ(diff_line_counts("a\n", "a\nb\nc\n"), (std::pair<std::uint32_t, std::uint32_t>{2, 0}));
}

}  // namespace
}  // namespace kelmora::agent::tools
