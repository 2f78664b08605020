// The Code and index page: the rules of the folder list (counts, ages, card texts,
// search and paging), and the page over a real code index of small temporary folders,
// where the cards show each root's state and counts and the Re-index, Delete and pager
// buttons are clicked as a user clicks them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_index/manager.hpp"
#include "settings_view_fixture.hpp"
#include "settings_window/settings_pages.hpp"
#include "support/fake_embedder.hpp"

namespace kelmora::settings_window {
namespace {

namespace fs = std::filesystem;
namespace sa = settings_action;
using kelmora_index::IndexState;
using kelmora_index::IndexStatus;
using namespace std::chrono_literals;

IndexStatus root_at(fs::path root, IndexState state = IndexState::Watching) {
  IndexStatus s;
  s.root = std::move(root);
  s.state = state;
  return s;
}

TEST(IndexedFoldersTest, CompactCountsAndSyncAges) {
  const std::pair<std::uint64_t, std::string> counts[] = {
      {0, "0"},         {999, "999"},     {1000, "1,000"},  {1005, "1,005"},    {9999, "9,999"},
      {10000, "10.0k"}, {12345, "12.3k"}, {18550, "18.6k"}, {999999, "1000.0k"}};
  for (const auto& [n, text] : counts) EXPECT_EQ(format_compact_count(n), text) << n;
  const std::pair<std::uint64_t, std::string> ages[] = {
      {9, "just now"},  {10, "10s ago"},    {59, "59s ago"},   {60, "1m ago"},    {3599, "59m ago"},
      {3600, "1h ago"}, {86399, "23h ago"}, {86400, "1d ago"}, {200000, "2d ago"}};
  for (const auto& [s, text] : ages) EXPECT_EQ(sync_age_text(s), text) << s;
  EXPECT_EQ(indexed_folders_title(1), "\U0001F4C1  1 indexed folder");
  EXPECT_EQ(indexed_folders_title(3), "\U0001F4C1  3 indexed folders");
}

TEST(IndexedFoldersTest, CardTextsAndStatusColours) {
  SettingsLook look;
  const ColorU accent = color_of(look.palette.accent);
  IndexStatus syncing = root_at("/work/server");
  syncing.files = 1204;
  syncing.chunks = 18600;
  syncing.pending = 3;
  syncing.synced_secs_ago = 300;
  IndexStatus capped = root_at("/work/big");
  capped.files = 10000;
  capped.capped = true;
  IndexStatus up_to_date = root_at("/work/server");
  up_to_date.synced_secs_ago = 4;
  struct Case {
    IndexStatus record;
    std::string title, detail;
    ColorU color;
  };
  const Case cases[] = {
      {syncing, "Syncing changes… — server",
       "1,204 files · 18.6k chunks · 3 pending · synced 5m ago", accent},
      {up_to_date, "Index up to date — server", "0 files · 0 chunks · synced just now",
       color_of(look.palette.normal[2])},
      // A root the index has no statistics for yet.
      {root_at("/work/new", IndexState::Indexing), "Indexing… — new", "0 files · 0 chunks", accent},
      {root_at("/work/hot", IndexState::Paused), "Paused — heavy churn detected — hot",
       "0 files · 0 chunks", color_of(look.palette.normal[3])},
      {capped, "Index up to date — big", "10.0k files · 0 chunks · file limit reached",
       color_of(look.palette.normal[2])},
      {root_at("/"), "Index up to date — repository", "0 files · 0 chunks",
       color_of(look.palette.normal[2])},
  };
  for (const auto& c : cases) {
    const auto card = indexed_folder_card(look, c.record);
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.detail, c.detail) << c.title;
    EXPECT_EQ(card.status_color, c.color) << c.title;
  }
  EXPECT_EQ(indexed_folder_name(fs::path("/work/caf\xC3")), "repository");
}

std::vector<std::string> shown_names(const IndexedFolderPage& page) {
  std::vector<std::string> out;
  for (const auto* r : page.shown) out.push_back(indexed_folder_name(r->root));
  return out;
}

TEST(IndexedFoldersTest, SearchNarrowsAndPagesClampToTheLast) {
  const std::vector<IndexStatus> roots = {root_at("/src/alpha"), root_at("/src/beta"),
                                          root_at("/src/client"), root_at("/src/delta"),
                                          root_at("/work/server")};
  using Names = std::vector<std::string>;
  struct Case {
    std::string query;
    std::size_t stored_page;
    Names names;
    std::size_t page, pages;
  };
  const Case cases[] = {
      {"", 0, {"alpha", "beta", "client", "delta"}, 0, 2},
      {"", 1, {"server"}, 1, 2},
      {"", 7, {"server"}, 1, 2},  // a stored page past the end shows the last one
      {"   ", 0, {"alpha", "beta", "client", "delta"}, 0, 2},
      {"\u00A0beta\u3000", 0, {"beta"}, 0, 1},
      {"SERVER", 1, {"server"}, 0, 1},
      {" work", 0, {"server"}, 0, 1},  // only a parent folder in the path matches
      {"ta", 0, {"beta", "delta"}, 0, 1},
      {"zzz", 0, {}, 0, 0},
  };
  for (const auto& c : cases) {
    const auto page = indexed_folder_page(roots, c.query, c.stored_page);
    EXPECT_EQ(shown_names(page), c.names) << "'" << c.query << "' page " << c.stored_page;
    EXPECT_EQ(page.page, c.page) << c.query;
    EXPECT_EQ(page.pages, c.pages) << c.query;
  }
  const std::vector<IndexStatus> four(roots.begin(), roots.begin() + 4);
  EXPECT_EQ(indexed_folder_page(four, "", 0).pages, 1u);
}

// The settings view over a real code index (real walker, store and watcher; the model
// is the index's own bag-of-words stand-in, as the model is not what this page shows).
class CodeIndexPageTest : public testing::SettingsViewTest {
 protected:
  // How the index gets its model.
  virtual kelmora_index::IndexManagerOptions embedder_options() {
    kelmora_index::IndexManagerOptions o;
    auto model = std::make_shared<kelmora_index::testing::FakeEmbedder>();
    o.make_embedder =
        [model]() -> kelmora_common::Result<std::shared_ptr<kelmora_index::Embedder>> {
      return model;
    };
    return o;
  }
  void SetUp() override {
    SettingsViewTest::SetUp();
    kelmora_index::IndexManagerOptions o = embedder_options();
    ASSERT_FALSE(HasFailure());
    o.index_dir = home.root() / "index";
    o.model_poll = 10ms;
    o.embed_pause = 0ms;
    o.debounce = 100ms;
    o.watch_wait = 100ms;
    o.snapshot_interval = 0ms;
    manager = std::make_unique<kelmora_index::IndexManager>(std::move(o));
    manager->enable();
    ASSERT_TRUE(wait([&] { return manager->is_ready(); }));
    services->index = index_services_of(*manager);
  }
  void TearDown() override {
    SettingsViewTest::TearDown();
    manager.reset();
  }

  // A folder of `files` small source files under the temporary home.
  fs::path project(const std::string& name, int files) {
    const fs::path root = fs::canonical(home.root()) / "projects" / name;
    fs::create_directories(root / "src");
    for (int i = 0; i < files; ++i) {
      std::ofstream(root / "src" / ("part" + std::to_string(i) + ".rs"))
          << "fn part_" << i << "() -> u32 {\n    " << i << "\n}\n";
    }
    return root;
  }
  template <typename P>
  bool wait(P&& done) {
    return loop->run_until([&] { return done(); }, 60s);
  }
  bool watching(const fs::path& root) {
    return wait([&] {
      for (const auto& s : manager->status()) {
        if (s.root == root && s.state == IndexState::Watching && s.pending == 0) return true;
      }
      return false;
    });
  }

  // Five indexed roots, the page open on them and their list opened: two pages of cards.
  void open_list_of_five(std::vector<fs::path>& roots) {
    for (const char* name : {"alpha", "beta", "client", "delta", "server"}) {
      roots.push_back(project(name, 1));
      manager->add_root(roots.back());
    }
    for (const auto& root : roots) ASSERT_TRUE(watching(root)) << root;
    open();
    act(sa::SelectSection{SettingsSection::CodeIndex});
    act(sa::ToggleIndexList{});
  }

  std::unique_ptr<kelmora_index::IndexManager> manager;
};

TEST_F(CodeIndexPageTest, TheFolderCardShowsTheRootsStateAndCountsAndItsButtonsReachTheIndex) {
  const fs::path server = project("server", 3);
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  // Before any root: the empty card, so no list header.
  EXPECT_FALSE(drawn("index_accordion_header"));

  manager->add_root(server);
  ASSERT_TRUE(watching(server));
  const auto roots = view().services().index.status();
  ASSERT_EQ(roots.size(), 1u);
  const auto card = indexed_folder_card(view().look(), roots[0]);
  EXPECT_EQ(card.title, "Index up to date — server");
  EXPECT_TRUE(card.detail.starts_with("3 files · 3 chunks · synced ")) << card.detail;
  EXPECT_EQ(card.status_color, color_of(view().look().palette.normal[2]));

  // The list starts closed; its header opens it.
  EXPECT_FALSE(drawn("reindex_" + server.string()));
  click("index_accordion_header");
  EXPECT_TRUE(view().index_list_expanded());
  ASSERT_TRUE(drawn("reindex_" + server.string()));

  click("reindex_" + server.string());
  EXPECT_EQ(view().index_status(), "Re-indexing server…");
  // The index walks the root again and comes back to watching it.
  ASSERT_TRUE(watching(server));

  click("delete_index_" + server.string());
  EXPECT_EQ(view().index_status(),
            "Deleted the index for server. Re-open the folder in a terminal to rebuild it.");
  EXPECT_TRUE(wait([&] { return manager->status().empty(); }));
  EXPECT_FALSE(drawn("index_accordion_header"));
  EXPECT_FALSE(drawn("delete_index_" + server.string()));
}

TEST_F(CodeIndexPageTest, FourCardsAPageThePagerAndTheSearchNarrowingThem) {
  std::vector<fs::path> roots;
  ASSERT_NO_FATAL_FAILURE(open_list_of_five(roots));

  for (int i = 0; i < 4; ++i) EXPECT_TRUE(drawn("reindex_" + roots[i].string())) << i;
  EXPECT_FALSE(drawn("reindex_" + roots[4].string()));
  // "‹ Prev" is disabled on the first page: drawn without an id.
  EXPECT_FALSE(drawn("index_pager_0_\u2039 Prev"));
  click("index_pager_1_Next \u203A");
  EXPECT_EQ(view().index_list_page(), 1u);
  EXPECT_TRUE(drawn("reindex_" + roots[4].string()));
  EXPECT_FALSE(drawn("reindex_" + roots[0].string()));
  EXPECT_FALSE(drawn("index_pager_2_Next \u203A"));
  ASSERT_TRUE(drawn("index_pager_0_\u2039 Prev"));

  // Typing in the search field returns to the first page and lists only the matches.
  act(sa::UpdateProviderKey{"index_search_query", "  CLIENT"});
  EXPECT_EQ(view().index_list_page(), 0u);
  EXPECT_TRUE(drawn("reindex_" + roots[2].string()));
  for (int i : {0, 1, 3, 4}) EXPECT_FALSE(drawn("reindex_" + roots[i].string())) << i;
  EXPECT_FALSE(drawn("index_pager_0_\u2039 Prev"));

  act(sa::UpdateProviderKey{"index_search_query", "nothing here"});
  for (const auto& root : roots) EXPECT_FALSE(drawn("reindex_" + root.string()));
  EXPECT_TRUE(drawn("index_accordion_header"));
}

// The card's buttons show the pointing hand; the list header and the pager keep the arrow.
TEST_F(CodeIndexPageTest, TheListHeaderAndThePagerKeepTheArrowCursor) {
  std::vector<fs::path> roots;
  ASSERT_NO_FATAL_FAILURE(open_list_of_five(roots));
  auto& styles = loop->platform().cursor_styles;
  const auto cursor_over = [&](const std::string& id) -> int {
    const auto at = drawn(id);
    if (!at) return -1;
    styles.clear();
    loop->send_event(window, pembraui_core::core::MouseMoved{
                                 {at->origin.x + at->size.x / 2, at->origin.y + at->size.y / 2}});
    loop->run_until_idle();
    return styles.empty() ? -2 : styles.back();
  };
  constexpr int kHand = static_cast<int>(pembraui_core::elements::Cursor::PointingHand);
  constexpr int kArrow = static_cast<int>(pembraui_core::elements::Cursor::Arrow);
  EXPECT_EQ(cursor_over("reindex_" + roots[0].string()), kHand);
  EXPECT_EQ(cursor_over("index_accordion_header"), kArrow);
  EXPECT_EQ(cursor_over("reindex_" + roots[0].string()), kHand);
  EXPECT_EQ(cursor_over("index_pager_1_Next \u203A"), kArrow);
}

TEST_F(CodeIndexPageTest, SwitchingIndexingOffHidesTheRootsAndKeepsTheirFiles) {
  const fs::path server = project("server", 2);
  manager->add_root(server);
  ASSERT_TRUE(watching(server));
  const fs::path store = manager->store_path(server);
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});
  ASSERT_TRUE(drawn("index_accordion_header"));

  act(sa::ToggleIndexingEnabled{});
  EXPECT_FALSE(settings::AppSettings::load().index.enabled);
  EXPECT_FALSE(manager->enabled());
  EXPECT_EQ(view().index_status(), "Indexing disabled. Existing indexes are kept on disk.");
  EXPECT_FALSE(drawn("index_accordion_header"));
  EXPECT_TRUE(fs::exists(store)) << store;

  act(sa::ToggleIndexingEnabled{});
  EXPECT_TRUE(settings::AppSettings::load().index.enabled);
  EXPECT_EQ(view().index_status(), "Indexing enabled — rebuilding watchers…");
  EXPECT_TRUE(drawn("index_accordion_header"));
}

// The page over the index as the program builds it: its own embedder with the tiny
// generated model in the models folder (with the digests its generator recorded) and the
// runtime from npm, over a git repository whose ignored files stay out of the counts.
class CodeIndexModelTest : public CodeIndexPageTest {
 protected:
  kelmora_index::IndexManagerOptions embedder_options() override {
    kelmora_index::IndexManagerOptions o;
    const char* model = std::getenv("KELMORA_TEST_MODEL_DIR");
    EXPECT_TRUE(model) << "KELMORA_TEST_MODEL_DIR is not set";
    if (!model) return o;
    o.embedder.models_dir = home.root() / "models";
    fs::create_directories(o.embedder.models_dir);
    fs::copy(model, o.embedder.models_dir / "bge-small-en-v1.5", fs::copy_options::recursive);
    ::setenv("KELMORA_EMBED_MODEL_DIGESTS", (fs::path(model) / "SHA256SUMS").c_str(), 1);
    ::setenv("ORT_DYLIB_PATH",
             (kelmora_common::testing::npm_modules_dir() /
              "onnxruntime-node/bin/napi-v3/linux/x64/libonnxruntime.so.1.20.1")
                 .c_str(),
             1);
    return o;
  }
  void TearDown() override {
    CodeIndexPageTest::TearDown();
    ::unsetenv("KELMORA_EMBED_MODEL_DIGESTS");
    ::unsetenv("ORT_DYLIB_PATH");
  }
};

TEST_F(CodeIndexModelTest, AGitRepositoryIndexedByTheModelShowsItsCountsAndItsButtonsWork) {
  const fs::path repo = fs::canonical(home.root()) / "orchard";
  fs::create_directories(repo / "src");
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  std::ofstream(repo / ".gitignore") << "target/\n";
  std::ofstream(repo / "src" / "trees.rs") << "fn apple() -> u32 {\n    1\n}\n";
  std::ofstream(repo / "src" / "soil.rs") << "fn loam() -> u32 {\n    2\n}\n";
  fs::create_directories(repo / "target");
  std::ofstream(repo / "target" / "built.rs") << "fn built() {}\n";
  manager->add_root(repo);
  ASSERT_TRUE(watching(repo));
  open();
  act(sa::SelectSection{SettingsSection::CodeIndex});

  const auto roots = view().services().index.status();
  ASSERT_EQ(roots.size(), 1u);
  const auto card = indexed_folder_card(view().look(), roots[0]);
  EXPECT_EQ(card.title, "Index up to date — orchard");
  // The two sources, one chunk each; the build output the repository ignores is left out.
  EXPECT_TRUE(card.detail.starts_with("2 files · 2 chunks · synced ")) << card.detail;

  click("index_accordion_header");
  click("reindex_" + repo.string());
  EXPECT_EQ(view().index_status(), "Re-indexing orchard…");
  ASSERT_TRUE(watching(repo));
  click("delete_index_" + repo.string());
  EXPECT_TRUE(wait([&] { return manager->status().empty(); }));
  EXPECT_FALSE(drawn("index_accordion_header"));
}

}  // namespace
}  // namespace kelmora::settings_window
