/*
 * Checks how the model menu builds its entries, labels its chip and filters by a query, on plain
 * values with no pane open. The entries built from account and custom models are what the label
 * lookup and the filter both work on, so their order carries through to each.
 */
#include "kelmora/terminal/view/popups/model_menu.hpp"

#include <gtest/gtest.h>

namespace kelmora::terminal::view {
namespace {

// Sets just the label and the id; the other fields keep their defaults.
settings::CustomModel custom(std::string name, std::string id) {
  settings::CustomModel model;
  model.name = std::move(name);
  model.model_id = std::move(id);
  return model;
}

TEST(ModelMenuEntries, ActiveAccountModelsInOrderThenCustomModelsUnsortedAndRepeated) {
  const std::vector<AccountModel> account = {
      {"zeta", "Zeta", true}, {"off", "Switched Off", false}, {"alpha", "Alpha", true}};
  const std::vector<ModelMenuEntry> entries =
      model_menu_entries(account, {custom("Mine", "zeta"), custom("Local", "llama")});
  EXPECT_EQ(entries,
            (std::vector<ModelMenuEntry>{
                {"zeta", "Zeta"}, {"alpha", "Alpha"}, {"zeta", "Mine"}, {"llama", "Local"}}));
  // A shared id is labelled by the first match, the account's.
  EXPECT_EQ(model_chip_label(entries, "zeta"), "Zeta");
  // An inactive model is not listed even when selected: the chip shows the id.
  EXPECT_EQ(model_chip_label(entries, "off"), "off");
}

TEST(ModelMenuEntries, ChipLabelsLongerThanTwentyTwoCharactersAreCut) {
  const std::string twenty_two = "abcdefghijklmnopqrstuv";
  const std::string cut_from = "\u00e9bcdefghijklmnopqrstuvw";  // 23 characters, one of two bytes
  const std::vector<ModelMenuEntry> entries = {{"a", twenty_two}, {"b", cut_from}};
  EXPECT_EQ(model_chip_label(entries, "a"), twenty_two);
  // The ellipsis counts towards the limit: 23 characters become the first 21 plus the ellipsis, 22
  // in all.
  EXPECT_EQ(model_chip_label(entries, "b"), "\u00e9bcdefghijklmnopqrstu\u2026");
  // With no entry to match, the id itself is the label and is cut the same way.
  EXPECT_EQ(model_chip_label({}, cut_from), "\u00e9bcdefghijklmnopqrstu\u2026");
}

TEST(ModelMenuEntries, TheFilterIgnoresCaseMatchesLabelOrIdAndKeepsTheOrder) {
  // "Fast One" lacks "gpt", so the GPT query finds it by id alone; "Éclair" needs more than ASCII
  // lower-casing to match.
  const std::vector<ModelMenuEntry> entries = {
      {"gpt-4o", "Fast One"}, {"claude-x", "Claude X"}, {"gpt-mini", "\u00c9clair Mini"}};
  const struct {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {"gpt-4o", "claude-x", "gpt-mini"}},
      {"   ", {"gpt-4o", "claude-x", "gpt-mini"}},
      {"GPT", {"gpt-4o", "gpt-mini"}},  // ids, in list order
      {" claude ", {"claude-x"}},       // trimmed
      {"\u00e9CLAIR", {"gpt-mini"}},    // Unicode lower case of the label
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& entry : filter_model_entries(entries, c.query)) ids.push_back(entry.id);
    // The quotes keep a blank query visible in a failure message.
    EXPECT_EQ(ids, c.ids) << '"' << c.query << '"';
  }
}

}  // namespace
}  // namespace kelmora::terminal::view
