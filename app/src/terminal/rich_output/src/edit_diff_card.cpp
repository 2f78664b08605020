/*
 * Draws an edit's diff as one card per file and tallies an agent's tool calls into reads, commands
 * and changed files. The drawing side shares one budget of lines among the files, unless the diff
 * is expanded. The tally side first reduces a tool's name to a plain form and then adds to the
 * caller's running total, so it is meant to be called once per tool call.
 */
#include "kelmora/terminal/rich_output/edit_diff_card.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "kelmora_common/utf8.hpp"
#include "markdown_text.hpp"
#include "pembraui_core/elements/flex.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/ui_components/style.hpp"

namespace kelmora::terminal::rich_output {

namespace el = pembraui_core::elements;
namespace sc = pembraui_core::scene;
namespace tl = pembraui_core::text_layout;
namespace tools = agent::tools;
using el::ElementPtr;

namespace {

ElementPtr diff_line_row(const tools::DiffLine& line, const RichLook& look) {
  const theme::Rgba green = look.colors.normal[2];
  const theme::Rgba red = look.colors.normal[1];
  std::string prefix;
  sc::ColorU prefix_color;
  sc::ColorU text_color;
  // Context lines keep this fully transparent background; added and removed lines replace it with
  // a faint tint of their colour.
  sc::ColorU background{0, 0, 0, 0};
  switch (line.kind) {
    case tools::DiffLineKind::Add:
      prefix = "+ ";
      prefix_color = to_color(green);
      text_color = text_colour(look.colors, 229);
      background = with_alpha(green, 28);
      break;
    case tools::DiffLineKind::Remove:
      prefix = "\u2212 ";
      prefix_color = to_color(red);
      text_color = text_colour(look.colors, 229);
      background = with_alpha(red, 28);
      break;
    case tools::DiffLineKind::Context:
      prefix = "  ";
      prefix_color = text_colour(look.colors, 102);
      text_color = text_colour(look.colors, 153);
      break;
  }
  auto row = el::Flex::row().with_cross_axis_alignment(el::CrossAxisAlignment::Start);
  row.add_child(plain_text(std::move(prefix), 12, kWeightRegular, prefix_color, look, false));
  // The sign and the text are separate children, so a line of text that wraps stays in its own
  // column and does not run under the sign.
  row.add_child(
      el::Flexible::tight(1.0f, plain_text(line.text, 12, kWeightRegular, text_color, look)));
  el::Decoration d;
  d.background = sc::Fill::solid(background);
  return el::boxed(
      el::Container(el::boxed(std::move(row))).with_padding({0, 6, 0, 6}).with_decoration(d));
}

}  // namespace

// Both separators count, whatever the platform: "src/a.cpp" and "src\a.cpp" give "a.cpp". A path
// that ends in a separator gives an empty name.
std::string diff_file_name(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Counts the lines the diff holds, whether or not render_edit_diff would show them all.
std::size_t diff_line_total(const tools::EditDiff& diff) {
  std::size_t total = 0;
  for (const tools::FileDiff& file : diff.files) total += file.lines.size();
  return total;
}

ElementPtr render_edit_diff(const tools::EditDiff& diff, bool expanded, const RichLook& look) {
  auto result = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
  // The largest size_t stands for "no limit" when expanded. Otherwise the budget is for the whole
  // diff: if it were 10, files of 6, 8 and 3 lines would show 6, then 4, and the third would get
  // no card.
  std::size_t budget = expanded ? std::numeric_limits<std::size_t>::max() : kDiffLineBudget;
  bool first = true;
  for (const tools::FileDiff& file : diff.files) {
    if (budget == 0) break;
    // The gap goes before a card, from the second one on, so no empty strip is left at the top or
    // the bottom.
    if (!first) {
      result.add_child(el::boxed(el::ConstrainedBox(el::boxed(el::Rect()), {0, 6},
                                                    {std::numeric_limits<float>::infinity(), 6})));
    }
    first = false;
    auto header =
        el::Flex::row().with_spacing(8).with_cross_axis_alignment(el::CrossAxisAlignment::Center);
    header.add_child(plain_text(diff_file_name(file.path), 12.5f, kWeightMedium,
                                text_colour(look.colors, 229), look));
    // A count of zero is left out. The counts come from the diff itself, so they do not shrink
    // when the budget hides lines.
    if (file.added != 0) {
      header.add_child(plain_text("+" + std::to_string(file.added), 12, kWeightRegular,
                                  to_color(look.colors.normal[2]), look));
    }
    if (file.removed != 0) {
      header.add_child(plain_text("\u2212" + std::to_string(file.removed), 12, kWeightRegular,
                                  to_color(look.colors.normal[1]), look));
    }
    const std::size_t shown = std::min(budget, file.lines.size());
    // The unlimited value is not counted down, so that it keeps its meaning from file to file.
    if (budget != std::numeric_limits<std::size_t>::max()) budget -= shown;
    auto lines = el::Flex::column().with_cross_axis_alignment(el::CrossAxisAlignment::Stretch);
    for (std::size_t i = 0; i < shown; ++i) lines.add_child(diff_line_row(file.lines[i], look));
    // The note speaks of lines missing from the diff itself. When the budget cut the card short it
    // is left out, since held lines are then still hidden.
    if (file.truncated && shown == file.lines.size()) {
      lines.add_child(plain_text("  \u2026 diff truncated", 11.5f, kWeightRegular,
                                 text_colour(look.colors, 102), look));
    }
    auto card = el::Flex::column().with_spacing(6).with_cross_axis_alignment(
        el::CrossAxisAlignment::Stretch);
    card.add_child(el::boxed(std::move(header)));
    card.add_child(el::boxed(std::move(lines)));
    el::Decoration d = border_decoration(tint(look.colors, 16), 1, sc::kAllSides, 6);
    d.background = sc::Fill::solid(tint(look.colors, 5));
    result.add_child(el::boxed(el::Container(el::boxed(std::move(card)))
                                   .with_padding({8, 10, 8, 10})
                                   .with_decoration(std::move(d))));
  }
  return el::boxed(std::move(result));
}

namespace {

// Drops `prefix` and the segment after it up to and including the next "__".
std::string_view drop_prefixed_segment(std::string_view name, std::string_view prefix) {
  // "mcp__files__read_file" becomes "read_file". With no second "__", as in "mcp__read_file", just
  // the prefix goes.
  if (!name.starts_with(prefix)) return name;
  name.remove_prefix(prefix.size());
  const std::size_t sep = name.find("__");
  return sep == std::string_view::npos ? name : name.substr(sep + 2);
}

}  // namespace

// The drops run one after another, each on what the last one left: "mcp__srv__prompt__p__Edit
// File" becomes "prompt__p__Edit File", then "Edit File", and at last "edit_file". Lowering the
// case comes after them, so the prefixes match in lower case only.
std::string canonical_tool_name(std::string_view name) {
  name = drop_prefixed_segment(name, "mcp__");
  name = drop_prefixed_segment(name, "prompt__");
  name = drop_prefixed_segment(name, "resource__");
  std::string out;
  kelmora_common::lower_utf8(name, out);
  std::ranges::replace(out, ' ', '_');
  return out;
}

void tally_turn_tool_activity(std::string_view name, const std::string& tool_id,
                              const std::optional<tools::EditDiff>& diff, TurnTally& tally) {
  const std::string canonical = canonical_tool_name(name);
  // Reading several files in one call still counts as one read.
  if (canonical == "read_file" || canonical == "read_multiple_files") {
    ++tally.reads;
    return;
  }
  if (canonical == "run_command") {
    ++tally.commands;
    return;
  }
  // A tool that is none of the known kinds leaves the tally as it was.
  if (canonical != "edit_file" && canonical != "write_file" && canonical != "batch_edit" &&
      canonical != "apply_patch") {
    return;
  }
  // A diff handed in by the caller wins over the one looked up by the tool's id.
  const std::optional<tools::EditDiff> found = diff ? diff : tools::edit_diff::get_diff(tool_id);
  if (!found) {
    // With no diff the paths are unknown, so the tool's id stands in for one changed file and no
    // lines are added.
    tally.changed_files.insert(tool_id);
    return;
  }
  for (const tools::FileDiff& file : found->files) {
    tally.changed_files.insert(file.path);
    // Line counts add up over calls: two edits of the same file contribute both of their totals.
    tally.added += file.added;
    tally.removed += file.removed;
  }
}

}  // namespace kelmora::terminal::rich_output
