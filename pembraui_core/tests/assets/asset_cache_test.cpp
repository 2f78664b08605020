// The asset cache over built-in, file and fetched sources (loads, failures, retries,
// the byte budget), and images through a window's presenter: placeholders while the
// background decode runs, the repaint when it is stored, slow-loading placeholders
// and animation frames on a manual clock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "kelmora_common/clock.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/testing/log_capture.hpp"
#include "kelmora_common/testing/temp_home.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/assets/asset_cache.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/headless.hpp"
#include "pembraui_core/elements/image.hpp"
#include "pembraui_core/elements/text.hpp"
#include "pembraui_core/fonts/font_cache.hpp"

namespace pembraui_core::assets {
namespace {

using namespace std::chrono_literals;
using core::AppContext;
using core::Vector2F;
using image_cache::ImageType;
using kelmora_common::Error;

// Built from the source directory, so the tests find their files whatever directory they are run
// from.
std::string fixture_path(const std::string& name) {
  return (kelmora_common::testing::source_dir() / "pembraui_core/tests/elements/fixtures" / name)
      .string();
}

// A fetch that counts its calls, answers from a script and can be held back until the
// test releases it.
class FakeFetcher final : public AssetFetcher {
 public:
  // `answers` must not be empty: fetch() computes size() - 1, which would wrap around for an empty
  // list.
  explicit FakeFetcher(std::vector<kelmora_common::Result<Bytes>> answers, bool held = false)
      : answers_(std::move(answers)), held_(held) {}
  kelmora_common::Result<Bytes> fetch() override {
    std::unique_lock lock(mutex_);
    // Blocks the calling thread while held. The wait gives up the mutex meanwhile, so release()
    // and calls() can still lock it, and a held fetch is not counted until it goes on.
    released_.wait(lock, [&] { return !held_; });
    const std::size_t call = calls_++;
    // The last answer repeats once the script runs out: with two answers, calls 0, 1 and 2 give
    // the first, the second and the second again.
    return answers_[std::min(call, answers_.size() - 1)];
  }
  // May be called more than once; the fixtures release each registered fetcher at the end even if
  // the test already did.
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<kelmora_common::Result<Bytes>> answers_;
  bool held_;
  std::size_t calls_ = 0;
};

AssetSource fetched(const std::string& name, std::shared_ptr<FakeFetcher> fetcher) {
  AsyncAssetId id{name, {}, std::move(fetcher)};
  // Names of equal length get the same key byte, so sources such as "a", "b" and "c" differ only
  // in name and fetcher.
  id.key[0] = static_cast<std::uint8_t>(name.size());
  return AssetSource::async(std::move(id));
}

Bytes bytes_of(std::size_t size, std::uint8_t value = 7) {
  return Bytes(size, value);
}

// Runs a cache on a headless loop with a manual clock. SetUp makes only the loop; a test calls
// make_cache() itself, which lets it choose the byte budget.
class AssetCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock, 2);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
  }
  // Fetchers are released first, because a held one keeps a worker thread blocked while the loop
  // shuts down. The cache goes before the loop whose dispatcher and executor it was given. The
  // loop may be null if SetUp failed.
  void TearDown() override {
    for (auto& fetcher : fetchers) fetcher->release();
    cache.reset();
    if (loop) loop->shut_down();
  }
  // A cache with a small budget over a built-in store of two paths.
  void make_cache(std::uint64_t budget = AssetCache::kDefaultByteBudget) {
    // Stands in for the built-in store: "known.bin" is made in memory, the two pictures are read
    // from fixture files, and any other path is an error.
    auto builtin = [](const std::string& path) -> kelmora_common::Result<Bytes> {
      if (path == "known.bin") return bytes_of(10);
      if (path == "red.png" || path == "broken.png") {
        auto text = kelmora_common::read_file(
            fixture_path(path == "red.png" ? "red_4x2.png" : "truncated.png"));
        if (!text) return std::unexpected(text.error());
        return Bytes(text->begin(), text->end());
      }
      return std::unexpected(Error("no kelmora asset at path " + path));
    };
    loop->app().borrow_mut([&](AppContext& cx) {
      cache = std::make_unique<AssetCache>(builtin, cx.shared_dispatcher(),
                                           cx.background_executor(), budget);
    });
  }
  std::shared_ptr<FakeFetcher> fetcher(std::vector<kelmora_common::Result<Bytes>> answers,
                                       bool held = false) {
    // Each fetcher is also kept here so that TearDown can release it, even when a test stops early
    // at a failed assertion.
    fetchers.push_back(std::make_shared<FakeFetcher>(std::move(answers), held));
    return fetchers.back();
  }
  template <typename T>
  void wait_for(const AssetSource& source) {
    // Pumps the loop until the load has ended, with a value or with an error. The asset must have
    // been requested as the same type before: get_loaded() starts nothing, so without a request
    // the condition could not come true.
    ASSERT_TRUE(loop->run_until([&] {
      auto wait = cache->get_loaded<T>(source);
      return wait && wait->ready();
    }));
  }

  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  std::unique_ptr<AssetCache> cache;
  std::vector<std::shared_ptr<FakeFetcher>> fetchers;
};

// The fetch is held, so both requests surely arrive while it is running. They must join one load,
// and each callback registered on it has to run once.
TEST_F(AssetCacheTest, RequestsBeforeAFetchEndsShareOneFetchAndItsCompletion) {
  make_cache();
  auto fetch = fetcher({bytes_of(3)}, true);
  const AssetSource source = fetched("remote", fetch);
  // Asking for a load that nobody started gives nothing and does not start one.
  EXPECT_FALSE(cache->get_loaded<Bytes>(source));
  EXPECT_TRUE(cache->load_asset<Bytes>(source).loading());
  EXPECT_TRUE(cache->load_asset<Bytes>(source).loading());
  auto first = cache->get_loaded<Bytes>(source);
  auto second = cache->get_loaded<Bytes>(source);
  ASSERT_TRUE(first && second);
  int completions = 0;
  first->on_ready([&] { ++completions; });
  second->on_ready([&] { ++completions; });
  EXPECT_EQ(completions, 0);

  fetch->release();
  wait_for<Bytes>(source);
  // The callbacks ran while wait_for() was pumping the loop, one for each registration, after a
  // single fetch.
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(fetch->calls(), 1u);
  auto loaded = cache->load_asset<Bytes>(source);
  ASSERT_TRUE(loaded.loaded());
  EXPECT_EQ(*loaded.value, bytes_of(3));
  // Only the three fetched bytes are charged; two requests for one source do not count twice.
  EXPECT_EQ(cache->bytes_used(), 3u);
}

// The script holds one answer that would fail each time, so the result alone could not show a
// second fetch; the call count does.
TEST_F(AssetCacheTest, AFailedLoadKeepsItsError) {
  kelmora_common::testing::LogCapture logs;
  make_cache();
  auto fetch = fetcher({std::unexpected(Error("fetch", "offline"))});
  const AssetSource source = fetched("flaky", fetch);
  cache->load_asset<Bytes>(source);
  wait_for<Bytes>(source);
  auto failed = cache->load_asset<Bytes>(source);
  ASSERT_TRUE(failed.failed());
  // The error's two parts are joined as context, colon and text, both here and in the log line.
  EXPECT_EQ(failed.error->message(), "fetch: offline");
  EXPECT_TRUE(logs.contains("Asset fetch failed (Async { id: \"flaky\" }): fetch: offline"));
  // Asking again answers the stored error without fetching.
  EXPECT_TRUE(cache->load_asset<Bytes>(source).failed());
  EXPECT_EQ(fetch->calls(), 1u);
}

// Goes through the kinds of source in turn. Built-in and raw sources answer within the call, so
// nothing is waited for; local files report loading first and need the loop to finish.
TEST_F(AssetCacheTest, SourcesFailAndLoadByKind) {
  kelmora_common::testing::LogCapture logs;
  make_cache();
  // Built-in bytes are there at once; an unknown path fails at once, every time.
  EXPECT_TRUE(cache->load_asset<Bytes>(AssetSource::bundled("known.bin")).loaded());
  auto unknown = cache->load_asset<Bytes>(AssetSource::bundled("missing.bin"));
  ASSERT_TRUE(unknown.failed());
  EXPECT_EQ(unknown.error->message(), "no kelmora asset at path missing.bin");
  EXPECT_TRUE(cache->load_asset<Bytes>(AssetSource::bundled("missing.bin")).failed());
  // A built-in picture is decoded at once too, so the first frame that asks shows it; one
  // that does not decode fails at once.
  auto red = cache->load_asset<ImageType>(AssetSource::bundled("red.png"));
  ASSERT_TRUE(red.loaded());
  // The loaded value is a variant, so the still-image alternative is looked for first, and then
  // checked for holding a picture.
  const auto* red_image = std::get_if<image_cache::ImageHandle>(&*red.value);
  ASSERT_TRUE(red_image && *red_image);
  EXPECT_EQ((*red_image)->width, 4u);
  EXPECT_TRUE(cache->load_asset<ImageType>(AssetSource::bundled("broken.png")).failed());
  auto raw = cache->load_asset<ImageType>(AssetSource::raw("thumb"));
  ASSERT_TRUE(raw.failed());
  EXPECT_EQ(raw.error->message(), "Raw image with ID thumb did not exist");

  // The same file as bytes and as an image: two entries, the image decoded in the
  // background.
  const AssetSource png = AssetSource::local_file(fixture_path("red_4x2.png"));
  // Asset type is part of what identifies an entry, so one file requested as bytes and as an image
  // is waited for twice, once per type.
  EXPECT_TRUE(cache->load_asset<Bytes>(png).loading());
  EXPECT_TRUE(cache->load_asset<ImageType>(png).loading());
  wait_for<Bytes>(png);
  wait_for<ImageType>(png);
  auto image = cache->load_asset<ImageType>(png);
  ASSERT_TRUE(image.loaded());
  EXPECT_EQ(std::get<image_cache::ImageHandle>(*image.value)->width, 4u);
  EXPECT_TRUE(cache->load_asset<Bytes>(png).loaded());

  // A file that is no image decodes to an error; a missing file fails its read.
  const AssetSource broken = AssetSource::local_file(fixture_path("truncated.png"));
  const AssetSource absent = AssetSource::local_file(fixture_path("absent.png"));
  cache->load_asset<ImageType>(broken);
  cache->load_asset<ImageType>(absent);
  // Both waits end although both loads fail, since a failed load counts as ready.
  wait_for<ImageType>(broken);
  wait_for<ImageType>(absent);
  EXPECT_TRUE(cache->load_asset<ImageType>(broken).failed());
  // The two failures log different texts: this file was read but could not be decoded, while the
  // absent one fails before any decoding.
  EXPECT_TRUE(logs.contains("Asset conversion failed (LocalFile { path: \"" +
                            fixture_path("truncated.png") + "\" }): "));
  EXPECT_TRUE(cache->load_asset<ImageType>(absent).failed());
  EXPECT_TRUE(logs.contains("Asset fetch failed (LocalFile { path: \""));
}

// With a budget of 100 and values of 40, `a` and `b` fit at 80. Adding `c` would make 120, so one
// must go, and the total falls back to 80 with two values loaded.
TEST_F(AssetCacheTest, TheByteBudgetEvictsTheLeastRecentlyUsedValue) {
  make_cache(100);
  auto fa = fetcher({bytes_of(40, 1)}), fb = fetcher({bytes_of(40, 2)}),
       fc = fetcher({bytes_of(40, 3)});
  const AssetSource a = fetched("a", fa), b = fetched("b", fb), c = fetched("c", fc);
  // Loaded one at a time, each waited for before the next, so that the order of use is fixed and
  // not left to the worker threads.
  for (const AssetSource* s : {&a, &b}) {
    cache->load_asset<Bytes>(*s);
    wait_for<Bytes>(*s);
  }
  // `a` is used again, so `b` is the oldest when `c` arrives.
  auto held_a = cache->load_asset<Bytes>(a);
  ASSERT_TRUE(held_a.loaded());
  cache->load_asset<Bytes>(c);
  wait_for<Bytes>(c);
  EXPECT_EQ(cache->loaded_count(), 2u);
  EXPECT_EQ(cache->bytes_used(), 80u);
  EXPECT_TRUE(cache->load_asset<Bytes>(a).loaded());
  // An evicted value is loaded again when asked for; the copy a caller kept lives on.
  EXPECT_TRUE(cache->load_asset<Bytes>(b).loading());
  wait_for<Bytes>(b);
  EXPECT_TRUE(cache->load_asset<Bytes>(b).loaded());
  EXPECT_EQ(fb->calls(), 2u);
  EXPECT_EQ(*held_a.value, bytes_of(40, 1));
  EXPECT_LE(cache->bytes_used(), 100u);
}

// The fetch is still held when the cache is destroyed, so its result is certain to arrive with no
// cache left to store it.
TEST_F(AssetCacheTest, ACompletionAfterTheCacheIsGoneIsDropped) {
  make_cache();
  auto fetch = fetcher({bytes_of(1)}, true);
  cache->load_asset<Bytes>(fetched("late", fetch));
  cache.reset();
  fetch->release();
  // The posted completion finds no cache and ends quietly.
  EXPECT_TRUE(loop->run_until([&] { return fetch->calls() == 1; }));
  // The call count rises inside fetch(), before its result is handed back, so the loop is drained
  // once more to let a posted completion run.
  loop->run_until_idle();
}

}  // namespace
}  // namespace pembraui_core::assets

namespace pembraui_core::elements {
namespace {

using namespace std::chrono_literals;
using assets::AssetSource;
using core::AddWindowOptions;
using core::ViewContext;
using core::ViewContextBase;
using core::WindowBounds;
using core::WindowId;

// Calls its builder on each render, so a test can change what is shown by changing what the
// builder captured. The render count lets tests tell a new render from a mere repaint.
class BuiltView : public core::View {
 public:
  using Builder = std::function<ElementPtr()>;
  explicit BuiltView(Builder build) : build_(std::move(build)) {}
  std::string_view ui_name() const override { return "BuiltView"; }
  core::ElementBox render(ViewContextBase&) override {
    ++renders;
    return build_();
  }
  Builder build_;
  int renders = 0;
};

// A leaf of fixed size that paints a rect in its colour.
class Swatch : public ElementBase {
 public:
  explicit Swatch(std::uint8_t tag) : tag_(tag) {}
  Vector2F layout(Vector2F, Vector2F max, LayoutContext&, AppContext&) override {
    // Takes all the room it is offered, and remembers it because paint() needs the size for its
    // rect.
    size_ = max;
    return max;
  }
  void after_layout(AfterLayoutContext&, AppContext&) override {}
  void paint(Vector2F origin, PaintContext& ctx, AppContext&) override {
    record_origin(origin, ctx);
    // The tag becomes the red channel, which painted() reads back to tell which placeholder a
    // frame shows.
    ctx.scene().push_rect(RectF::from_origin_size(origin, *size_)).background =
        scene::Fill::solid({tag_, 0, 0, 255});
  }

 private:
  std::uint8_t tag_;
};

// Distinct red values, one per placeholder.
constexpr std::uint8_t kLoadingTag = 1, kSlowTag = 2, kErrorTag = 3;

// Opens one small window on a headless loop and looks at the scene it painted. open() ends with an
// idle loop, so a test can inspect the first frame right after it.
class ImagePresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::HeadlessLoop::create(clock, 2);
    ASSERT_TRUE(created) << created.error().message();
    loop = std::make_unique<core::HeadlessLoop>(std::move(*created));
    // The caches must be registered before a window opens, since painting an image looks them up.
    loop->app().update([](AppContext& cx) { register_image_caches(cx); });
  }
  // Some tests call this themselves between cases, so it has to cope with fetchers that are
  // already released.
  void TearDown() override {
    for (auto& fetcher : fetchers) fetcher->release();
    if (loop) loop->shut_down();
  }
  void open(BuiltView::Builder build) {
    auto opened = loop->app().update([&](AppContext& cx) {
      AddWindowOptions options;
      options.bounds = WindowBounds::exact_size({100, 100});
      return cx.add_window<BuiltView>(
          std::move(options), [&](ViewContext<BuiltView>&) { return BuiltView(std::move(build)); });
    });
    ASSERT_TRUE(opened);
    window = opened->first;
    root = opened->second;
    loop->run_until_idle();
  }
  std::shared_ptr<scene::Scene> scene() { return loop->windowing().window(window)->scene(); }
  // The tags of the placeholder rects and the number of images in the last frame.
  std::pair<std::vector<int>, std::size_t> painted() {
    // No scene yet reads as no placeholders and no images, which lets run_until() conditions poll
    // this from the start.
    auto s = scene();
    std::vector<int> tags;
    if (!s) return {tags, 0};
    // Only the first ordinary layer is read; the views in these tests paint nothing but
    // placeholders and images there.
    for (const auto& rect : s->ordinary_layers()[0].rects)
      tags.push_back(rect.background.start_color.r);
    return {tags, s->ordinary_layers()[0].images.size()};
  }
  int renders() {
    return loop->app().read([&](const AppContext& cx) { return cx.read_view(root)->renders; });
  }
  // The presenter cell is fetched from the application first and read afterwards, outside the
  // application's own read.
  std::size_t watchers() {
    auto cell = loop->app().read([&](const AppContext& cx) { return cx.presenter(window); });
    return cell->read([](const core::Presenter& p) { return p.asset_watcher_count(); });
  }

  kelmora_common::ManualClock clock;
  std::unique_ptr<core::HeadlessLoop> loop;
  WindowId window{};
  core::ViewHandle<BuiltView> root;
  std::vector<std::shared_ptr<assets::FakeFetcher>> fetchers;
};

// The first frame has to show the placeholder because the fetch is held. When the picture arrives
// the window must repaint by itself, and the unchanged render count shows that the view was not
// asked again.
TEST_F(ImagePresenterTest, LoadingPlaceholderShowsWhileDecodingThenTheImageWithoutARender) {
  auto fetch = std::make_shared<assets::FakeFetcher>(
      std::vector<kelmora_common::Result<assets::Bytes>>{
          assets::Bytes(std::string_view("ui-img:rgb:2:1:abcdef").begin(),
                        std::string_view("ui-img:rgb:2:1:abcdef").end())},
      true);
  fetchers.push_back(fetch);
  const AssetSource source = assets::fetched("pixels", fetch);
  open([&] {
    return boxed(Image(source).with_loading_placeholder(std::make_unique<Swatch>(kLoadingTag)));
  });
  EXPECT_EQ(painted(), (std::pair{std::vector<int>{kLoadingTag}, std::size_t{0}}));
  // The painted image leaves one watcher on its asset, which is what brings the repaint; it is
  // gone once the image is shown.
  EXPECT_EQ(watchers(), 1u);
  const int renders_before = renders();

  fetch->release();
  // Polls for the image in place of waiting for idle, since the decode ends on a worker thread at
  // an unknown time.
  ASSERT_TRUE(loop->run_until([&] { return painted().second == 1; }));
  EXPECT_TRUE(painted().first.empty());
  EXPECT_EQ(watchers(), 0u);
  // The window was painted again; its view did not render again.
  EXPECT_EQ(renders(), renders_before);
  // The frame's picture is as wide as the 100 wide window.
  EXPECT_EQ(scene()->ordinary_layers()[0].images[0].image->width, 100u);
}

// A raw source that was never stored fails at once, so the first frame already shows the result.
// Without an error element the image falls back to its loading element.
TEST_F(ImagePresenterTest, FailedImagesShowTheErrorElementElseTheLoadingElement) {
  struct Case {
    bool with_error;
    int shown;
  };
  for (const Case& c : {Case{true, kErrorTag}, Case{false, kLoadingTag}}) {
    // Gives each case a new loop and window; the first pass also discards what the test framework
    // had set up.
    TearDown();
    SetUp();
    open([&] {
      Image image = Image(AssetSource::raw("never stored"))
                        .with_loading_placeholder(std::make_unique<Swatch>(kLoadingTag));
      if (!c.with_error) return boxed(std::move(image));
      return boxed(std::move(image).with_error_placeholder(std::make_unique<Swatch>(kErrorTag)));
    });
    EXPECT_EQ(painted().first, std::vector<int>{c.shown});
  }
}

// The delay is 500 ms on a clock that moves only by hand: at 499 ms the loading element must still
// be there, and one more millisecond brings the slow one. The fetch is held, so loading cannot end
// in between.
TEST_F(ImagePresenterTest, SlowLoadingElementReplacesTheLoadingElementAfterItsDelay) {
  auto fetch = std::make_shared<assets::FakeFetcher>(
      std::vector<kelmora_common::Result<assets::Bytes>>{
          std::unexpected(kelmora_common::Error("fetch", "gone"))},
      true);
  fetchers.push_back(fetch);
  const AssetSource source = assets::fetched("slow", fetch);
  open([&] {
    return boxed(Image(source)
                     .with_loading_placeholder(std::make_unique<Swatch>(kLoadingTag))
                     .with_slow_loading_placeholder(std::make_unique<Swatch>(kSlowTag), 500ms));
  });
  EXPECT_EQ(painted().first, std::vector<int>{kLoadingTag});
  clock.advance(499ms);
  loop->run_until_idle();
  EXPECT_EQ(painted().first, std::vector<int>{kLoadingTag});
  // The frame asked for at 500 ms shows the slow-loading element.
  clock.advance(1ms);
  loop->run_until_idle();
  EXPECT_EQ(painted().first, std::vector<int>{kSlowTag});
  // A failure without an error element shows the loading element.
  fetch->release();
  ASSERT_TRUE(loop->run_until([&] { return painted().first == std::vector<int>{kLoadingTag}; }));
}

// The frames last 200 ms and 50 ms. Counted from the start, the first shows until 199 ms, the
// second at 200 ms, and at 250 ms the animation wraps to the first. Each change must come from a
// repaint the image asked for.
TEST_F(ImagePresenterTest, AnimationsRepaintWhenTheirFrameEnds) {
  const AssetSource gif = AssetSource::local_file(assets::fixture_path("two_frames.gif"));
  std::optional<core::Instant> start;
  // `start` is captured by reference and read at each render, so setting it later turns the still
  // image into a running one.
  open([&] { return start ? boxed(Image(gif).with_animation_start(*start)) : boxed(Image(gif)); });
  ASSERT_TRUE(loop->run_until([&] { return painted().second == 1; }));
  // Frames are compared by image handle: equal handles mean the same decoded frame.
  auto first_frame = scene()->ordinary_layers()[0].images[0].image;
  // Without a start the first frame stays and no repaint is asked for.
  clock.advance(300ms);
  loop->run_until_idle();
  EXPECT_EQ(scene()->ordinary_layers()[0].images[0].image, first_frame);

  // Frames of 200 ms and 50 ms from now on.
  start = clock.now();
  // Setting the variable tells the loop nothing, so a new render has to be forced for the start to
  // take effect.
  loop->app().update([&](AppContext& cx) { cx.invalidate_all_windows(); });
  loop->run_until_idle();
  EXPECT_EQ(scene()->ordinary_layers()[0].images[0].image, first_frame);
  clock.advance(199ms);
  loop->run_until_idle();
  EXPECT_EQ(scene()->ordinary_layers()[0].images[0].image, first_frame);
  clock.advance(1ms);
  loop->run_until_idle();
  auto second_frame = scene()->ordinary_layers()[0].images[0].image;
  EXPECT_NE(second_frame, first_frame);
  clock.advance(50ms);
  loop->run_until_idle();
  EXPECT_EQ(scene()->ordinary_layers()[0].images[0].image, first_frame);
}

// 40 ms is asked for in the middle, between 120 and 60, so neither keeping the first request nor
// keeping the last would give the expected time.
TEST_F(ImagePresenterTest, TheEarliestRepaintOfAPaintWins) {
  scene::Scene s;
  PaintContext paint(s, {10, 10});
  loop->app().update([&](AppContext& cx) {
    repaint_after(paint, cx, 120ms);
    repaint_after(paint, cx, 40ms);
    repaint_after(paint, cx, 60ms);
  });
  EXPECT_EQ(paint.repaint_at(), clock.now() + 40ms);
}

// A character no installed font has, so that its family must come from the
// application's own source.
constexpr char32_t kUncovered = 0x10FFFD;

// Adds a font store and a source for fallback font files to the image fixture. One font serves two
// ends: its family lays out the text, and its file is what the made-up "font.ttf" leads to.
class FallbackFontLoadTest : public ImagePresenterTest {
 protected:
  void SetUp() override {
    // Must come first: it makes the loop and registers the asset cache that is configured below.
    ImagePresenterTest::SetUp();
    auto created = fonts::FontStore::create();
    ASSERT_TRUE(created) << created.error().message();
    store = std::shared_ptr<fonts::FontStore>(std::move(*created));
    // The family has to be installed on the machine that runs the test.
    family = *store->load_system_family("JetBrains Mono");
    const auto face = store->select_font(family, fonts::FontStyle::Normal, fonts::kWeightNormal);
    font_file = std::get<fonts::PathSource>(store->font_source(face)).path;
    loop->app().update([&](AppContext& cx) {
      cx.register_singleton(fonts::FontCache{store});
      // Shares the request list of the registered font cache, so the test can set the character
      // lookup and see what was loaded.
      requests = cx.singleton<fonts::FontCache>().fallback;
      cx.singleton<assets::AssetCache>().set_fallback_font_source_provider(
          [this](const std::string& file) -> kelmora_common::Result<AssetSource> {
            // File names choose the outcome: "refused.ttf" gets no source at all, "font.ttf" leads
            // to a real file, and any other name gets a path whose read fails.
            if (file == "refused.ttf") {
              return std::unexpected(kelmora_common::Error("no source for " + file));
            }
            return AssetSource::local_file(file == "font.ttf" ? font_file : "/nonexistent/" + file);
          });
    });
  }
  void show_uncovered_text(fonts::FallbackFamily fallback) {
    // Set before the window opens, because laying out its first frame is what asks for the missing
    // character's family.
    requests->set_family_for_char([fallback](char32_t ch) -> std::optional<fonts::FallbackFamily> {
      if (ch == kUncovered) return fallback;
      return std::nullopt;
    });
    open([this] {
      std::string text = "a";
      // The code point lies above U+FFFF, so it is appended as a four-byte UTF-8 sequence.
      kelmora_common::append_utf8(text, kUncovered);
      text_layout::LineStyle style;
      style.family = family;
      return std::make_unique<Text>(text, style, scene::ColorU{255, 255, 255, 255});
    });
  }
  std::uint64_t frames() {
    auto cell = loop->app().read([&](const AppContext& cx) { return cx.presenter(window); });
    return cell->read([](const core::Presenter& p) { return p.frame_count(); });
  }

  std::shared_ptr<fonts::FontStore> store;
  std::shared_ptr<fonts::FallbackRequests> requests;
  fonts::FamilyId family = 0;
  std::string font_file;
};

// Of the family's three files one loads, one fails its read and one has no source. The family must
// still load from the one, adding exactly one face and at least one more frame.
TEST_F(FallbackFontLoadTest, AFamilyIsFetchedLoadedOnceAndTheWindowPaintedAgain) {
  kelmora_common::testing::LogCapture logs;
  const std::size_t faces = store->face_count();
  show_uncovered_text({"Extra", {"font.ttf", "gone.ttf", "refused.ttf"}});
  ASSERT_TRUE(loop->run_until([&] { return requests->loaded_family("Extra").has_value(); }));
  loop->run_until_idle();
  // The files that could not be had are logged; the family loads from the rest.
  EXPECT_TRUE(logs.contains("Unable to load requested fallback font: no source for refused.ttf"));
  EXPECT_TRUE(logs.contains("Unable to load requested fallback font: read"));
  EXPECT_EQ(store->face_count(), faces + 1);
  EXPECT_GE(frames(), 2u);
  // The family lacks the character too, but being loaded it is not asked for again.
  EXPECT_EQ(requests->pending_count(), 0u);
  // The loaded family cannot show the character either. If that led to a new request, each repaint
  // would cause another; a frame count that stands still on an idle loop rules this out.
  const std::uint64_t painted = frames();
  loop->run_until_idle();
  EXPECT_EQ(frames(), painted) << "no request loop";
  EXPECT_EQ(store->face_count(), faces + 1);
}

// With its only file unreadable the family ends with nothing to load. There is then nothing new to
// show, so no frame may follow the logged failure and the family must not count as loaded.
TEST_F(FallbackFontLoadTest, AFamilyWithoutAnyFileIsDroppedWithoutARepaint) {
  kelmora_common::testing::LogCapture logs;
  show_uncovered_text({"Gone", {"gone.ttf"}});
  ASSERT_TRUE(loop->run_until(
      [&] { return logs.contains("Failed to load any fonts for the family Gone"); }));
  const std::uint64_t painted = frames();
  loop->run_until_idle();
  EXPECT_EQ(frames(), painted);
  EXPECT_FALSE(requests->loaded_family("Gone"));
}

}  // namespace
}  // namespace pembraui_core::elements
