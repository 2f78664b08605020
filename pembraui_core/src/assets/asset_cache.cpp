/*
 * Keeps converted assets in memory under a byte budget, keyed by value type and source, and hands
 * them out by key. Built-in sources are read and converted inside the call to load; files and
 * async sources are fetched and converted by a background job, whose outcome is dispatched to the
 * main thread, where complete_load stores it and then runs the waiters. Loaded entries form a
 * least-recently-used list that decides what is evicted when the budget is exceeded. Fallback
 * fonts build on this: poll_pending_for_frame starts the font file loads, and once their waits are
 * over load_fallback_fonts registers the family and requests a repaint.
 */
#include "pembraui_core/assets/asset_cache.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "kelmora_assets/assets.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/executor.hpp"
#include "pembraui_core/core/fallback_fonts.hpp"
#include "pembraui_core/core/presenter.hpp"
#include "pembraui_core/fonts/font_cache.hpp"
#include "pembraui_core/text_layout/text_layout.hpp"

namespace pembraui_core::assets {

namespace {

using kelmora_common::Error;
using kelmora_common::Result;

constexpr const char* kAssetCacheLog = "pembraui_core::assets::asset_cache";
// Fallback-font loading speaks for the application context.
constexpr const char* kAppTarget = "pembraui_core::core::app";

// An entry goes from kLoading to kLoaded or kFailed. Only a loaded entry becomes kEvicted, and the
// next load of its key starts afresh. A failed entry is not retried by load: it keeps answering
// its error until the entry is forgotten.
enum Kind : int { kLoading = 0, kLoaded = 1, kEvicted = 2, kFailed = 3 };

// Two zero-padded digits per byte, so 16 bytes give exactly 32 characters; the bytes 0x0A 0xF1
// become "0af1".
std::string hex(const std::array<std::uint8_t, 16>& key) {
  std::string out;
  for (std::uint8_t b : key) out += fmt::format("{:02x}", b);
  return out;
}

std::uint64_t image_bytes(const image_cache::ImageHandle& image) {
  return image ? image->rgba.size() : 0;
}

}  // namespace

// --- sources ---------------------------------------------------------------------------------

std::string AssetSource::debug_text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Bundled>) {
          return fmt::format("Bundled {{ path: \"{}\" }}", v.path);
        } else if constexpr (std::is_same_v<V, LocalFile>) {
          return fmt::format("LocalFile {{ path: \"{}\" }}", v.path);
        } else if constexpr (std::is_same_v<V, Raw>) {
          return fmt::format("Raw {{ id: \"{}\" }}", v.id);
        } else {
          return fmt::format("Async {{ id: \"{}\" }}", v.id.name);
        }
      },
      value);
}

// The leading word keeps kinds of source apart: a bundled path and a raw id that are both "a.png"
// give "bundled\na.png" and "raw\na.png". An async source adds its key bytes, so two ids sharing a
// name still differ. Changing this text changes which loads share an entry.
std::string AssetSource::key() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Bundled>) {
          return "bundled\n" + v.path;
        } else if constexpr (std::is_same_v<V, LocalFile>) {
          return "file\n" + v.path;
        } else if constexpr (std::is_same_v<V, Raw>) {
          return "raw\n" + v.id;
        } else {
          return "async\n" + hex(v.id.key) + "\n" + v.id.name;
        }
      },
      value);
}

// The size charged against the budget. A still image counts its pixel buffer and an animation the
// sum of its frames, so two frames of 400 bytes cost 800. An SVG counts its document bytes, not
// pixels drawn from it. A null image or any other alternative costs 0 and so never forces an
// eviction by itself.
std::uint64_t AssetValue<image_cache::ImageType>::size(const image_cache::ImageType& image) {
  if (auto* still = std::get_if<image_cache::ImageHandle>(&image)) return image_bytes(*still);
  if (auto* animation = std::get_if<std::shared_ptr<const image_cache::AnimatedImage>>(&image)) {
    std::uint64_t total = 0;
    for (const auto& frame : (*animation)->frames) total += image_bytes(frame.image);
    return total;
  }
  if (auto* svg = std::get_if<image_cache::SvgDocument>(&image)) {
    return svg->bytes ? svg->bytes->size() : 0;
  }
  return 0;
}

// --- waits -----------------------------------------------------------------------------------

struct AssetWait::State {
  bool done = false;
  std::vector<std::function<void()>> callbacks;

  // The flag is set before the callbacks run, so one that calls on_ready on this same wait is
  // served at once instead of being queued. The list is swapped out first, so nothing is added to
  // it while it is walked and no callback runs twice.
  void complete() {
    done = true;
    auto callbacks_now = std::exchange(callbacks, {});
    for (auto& callback : callbacks_now) callback();
  }
};

bool AssetWait::ready() const {
  return state_->done;
}

// On a finished wait the callback runs inside this call, before it returns, so callers must have
// the state it uses ready beforehand.
void AssetWait::on_ready(std::function<void()> done) const {
  if (state_->done) {
    done();
  } else {
    state_->callbacks.push_back(std::move(done));
  }
}

// --- the cache -------------------------------------------------------------------------------

struct Entry {
  // A new entry counts as loading until one of the store functions sets its outcome.
  int kind = kLoading;
  std::shared_ptr<const void> value;
  std::shared_ptr<const Error> error;
  std::uint64_t loaded_at = 0;
  // Nonzero only while loaded; this is the amount taken off the total when the entry leaves the
  // list.
  std::uint64_t size = 0;
  std::shared_ptr<AssetWait::State> wait;  // while loading
  // The entry's own node in the list of loaded keys, set exactly while the entry is loaded. It
  // lets touch and forget reach the node without a search.
  std::optional<std::list<std::string>::iterator> lru;
};

// Two things must stay in step: the list holds the key of each loaded entry once, and `used` is
// the sum of the sizes of those entries. Code that adds or drops a value has to go through
// store_loaded or forget to keep both true.
struct AssetCache::State {
  BuiltinAssets builtin;
  std::shared_ptr<core::Dispatcher> dispatcher;
  core::BackgroundExecutor* background = nullptr;
  std::uint64_t budget = 0;
  std::uint64_t used = 0;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> lru;  // loaded keys, most recently used first
  // A plain flag, not a lock: it catches re-entry on the thread that owns the cache. Load,
  // insert_raw_image and complete_load take the borrow; the const readers do not.
  bool borrowed = false;

  // Entries are touched by one operation at a time; re-entry is a broken caller.
  class Borrow {
   public:
    explicit Borrow(State& state) : state_(state) {
      if (state.borrowed) kelmora_common::fatal("already borrowed: BorrowMutError");
      state.borrowed = true;
    }
    ~Borrow() { state_.borrowed = false; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

   private:
    State& state_;
  };

  std::uint64_t now_seconds() const {
    const auto wall = dispatcher->clock().wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall).count();
    // A wall clock set before its epoch gives a negative count, which becomes 0 instead of
    // wrapping to a huge unsigned number.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  }

  void touch(Entry& entry) {
    // Splicing moves the node without invalidating iterators, so the one kept in the entry stays
    // correct. Entries that are not loaded have no node and are left alone.
    if (entry.lru) lru.splice(lru.begin(), lru, *entry.lru);
  }

  // Expects an entry that is not in the list yet; a second node for the same key would count its
  // bytes twice. With a budget of 100 and A (60, oldest) and B (30) held, storing C (50) brings
  // the total to 140; A is evicted, leaving 80, and B stays.
  void store_loaded(const std::string& key, Entry& entry, std::shared_ptr<const void> value,
                    std::uint64_t size) {
    entry.kind = kLoaded;
    entry.value = std::move(value);
    entry.size = size;
    entry.loaded_at = now_seconds();
    lru.push_front(key);
    entry.lru = lru.begin();
    used += size;
    // The value just stored stays even when it alone exceeds the budget.
    while (used > budget && lru.size() > 1) {
      // An evicted entry stays in the map without its value, so that peek can still answer for it.
      // Only the cache's reference is dropped: anyone else sharing the value keeps it alive.
      Entry& oldest = entries.at(lru.back());
      used -= oldest.size;
      oldest.kind = kEvicted;
      oldest.value.reset();
      oldest.size = 0;
      oldest.lru.reset();
      lru.pop_back();
    }
  }

  void store_failed(Entry& entry, Error error) {
    entry.kind = kFailed;
    entry.error = std::make_shared<const Error>(std::move(error));
  }

  // Makes a fresh entry free of any earlier value.
  void forget(const std::string& key) {
    auto it = entries.find(key);
    if (it == entries.end()) return;
    if (it->second.lru) {
      used -= it->second.size;
      lru.erase(*it->second.lru);
    }
    entries.erase(it);
  }
};

namespace {

// What a background load hands back to the main thread.
struct Outcome {
  // At most one of the two errors is set, since conversion is tried only after a successful fetch;
  // the value counts only when neither is.
  std::optional<Error> fetch_error;
  std::optional<Error> convert_error;
  std::shared_ptr<const void> value;
  std::uint64_t size = 0;
};

void complete_load(const std::weak_ptr<AssetCache::State>& weak, const std::string& key,
                   const std::string& debug, Outcome outcome) {
  auto state = weak.lock();
  // The cache may be gone by the time the job ends; its result is then dropped.
  if (!state) return;
  std::shared_ptr<AssetWait::State> wait;
  {
    AssetCache::State::Borrow borrow(*state);
    auto it = state->entries.find(key);
    // A result is taken only by an entry that still waits for one, so a late answer cannot
    // overwrite a value stored meanwhile.
    if (it == state->entries.end() || it->second.kind != kLoading) return;
    Entry& entry = it->second;
    wait = std::move(entry.wait);
    if (outcome.fetch_error) {
      kelmora_common::log_warn(kAssetCacheLog, "Asset fetch failed ({}): {}", debug,
                               outcome.fetch_error->message());
      state->store_failed(entry, std::move(*outcome.fetch_error));
    } else if (outcome.convert_error) {
      kelmora_common::log_warn(kAssetCacheLog, "Asset conversion failed ({}): {}", debug,
                               outcome.convert_error->message());
      state->store_failed(entry, std::move(*outcome.convert_error));
    } else {
      kelmora_common::log_debug(kAssetCacheLog, "Asset fetch succeeded: {}", debug);
      state->store_loaded(key, entry, std::move(outcome.value), outcome.size);
    }
  }
  // Waiters may ask the cache again, so they run after the borrow ends.
  if (wait) wait->complete();
}

}  // namespace

AssetCache::AssetCache(BuiltinAssets builtin, std::shared_ptr<core::Dispatcher> dispatcher,
                       core::BackgroundExecutor& background, std::uint64_t byte_budget)
    : state_(std::make_shared<State>()) {
  state_->builtin = std::move(builtin);
  state_->dispatcher = std::move(dispatcher);
  // Kept as a bare pointer, so the executor must outlive every load made through this cache.
  state_->background = &background;
  state_->budget = byte_budget;
}

AssetCache AssetCache::for_app(core::AppContext& app, std::uint64_t byte_budget) {
  auto builtin = [](const std::string& path) -> Result<Bytes> {
    auto bytes = kelmora_assets::load_embedded_asset(path);
    if (!bytes) return std::unexpected(bytes.error());
    return Bytes(bytes->begin(), bytes->end());
  };
  return AssetCache(builtin, app.shared_dispatcher(), app.background_executor(), byte_budget);
}

// The type name is part of the key, so one source loaded both as bytes and as an image makes two
// entries, each with its own size in the budget.
std::string AssetCache::entry_key(const AssetSource& source, const char* type_name) {
  return std::string(type_name) + "\n" + source.key();
}

AssetCache::Found AssetCache::load(const AssetSource& source, const char* type_name,
                                   Convert convert) {
  const std::string key = entry_key(source, type_name);
  State& state = *state_;
  // Held until the call returns, and the built-in reader and the conversion of a bundled asset run
  // under it: neither may call load on this cache.
  State::Borrow borrow(state);
  auto it = state.entries.find(key);
  if (it != state.entries.end() && it->second.kind == kEvicted) {
    state.entries.erase(it);
    it = state.entries.end();
  }
  if (it == state.entries.end()) {
    // The reference stays valid while other keys are added, because an unordered map does not move
    // its elements when it rehashes.
    Entry& entry = state.entries[key];
    // What runs on the background executor: the bytes, then the value made from them.
    core::UniqueFunction<Result<Bytes>()> fetch;
    if (auto* bundled = std::get_if<AssetSource::Bundled>(&source.value)) {
      auto bytes = state.builtin(bundled->path);
      if (!bytes) {
        state.store_failed(entry, std::move(bytes.error()));
      } else if (std::string_view(type_name) == AssetValue<Bytes>::kName) {
        // Read before the bytes are moved away in the next statement.
        const std::uint64_t size = bytes->size();
        state.store_loaded(key, entry, std::make_shared<const Bytes>(std::move(*bytes)), size);
      } else if (auto value = convert(std::move(*bytes)); !value) {
        // Built-in assets are in memory: they are made at once, decoded pictures too, so
        // they show in the first frame that asks for them.
        kelmora_common::log_warn(kAssetCacheLog, "Asset conversion failed ({}): {}",
                                 source.debug_text(), value.error().message());
        state.store_failed(entry, std::move(value.error()));
      } else {
        state.store_loaded(key, entry, std::move(value->first), value->second);
      }
    } else if (auto* file = std::get_if<AssetSource::LocalFile>(&source.value)) {
      fetch = [path = file->path]() -> Result<Bytes> {
        auto text = kelmora_common::read_file(path);
        if (!text) return std::unexpected(text.error());
        return Bytes(text->begin(), text->end());
      };
    } else if (auto* async = std::get_if<AssetSource::Async>(&source.value)) {
      fetch = [fetcher = async->id.fetcher]() -> Result<Bytes> {
        if (!fetcher) return std::unexpected(Error("fetch asset", "no fetcher"));
        return fetcher->fetch();
      };
    } else {
      // Raw images are never fetched; they exist only once insert_raw_image has stored them.
      // Asking too early caches this failure, which a later insert under the same key clears.
      state.store_failed(entry, Error(fmt::format("Raw image with ID {} did not exist",
                                                  std::get<AssetSource::Raw>(source.value).id)));
    }
    // Empty for bundled and raw sources, whose entries are already settled above.
    if (fetch) {
      entry.kind = kLoading;
      entry.wait = std::make_shared<AssetWait::State>();
      // The job works on copies and holds the cache weakly, so a pending load does not keep it
      // alive. Nothing in the cache is touched on the background thread, only in the closure
      // dispatched at the end. The conversion runs there too, so it must not rely on the main
      // thread.
      auto job = [fetch = std::move(fetch), convert, dispatcher = state.dispatcher,
                  weak = std::weak_ptr<State>(state_), key, debug = source.debug_text()]() mutable {
        Outcome outcome;
        if (auto bytes = fetch(); !bytes) {
          outcome.fetch_error = std::move(bytes.error());
        } else if (auto value = convert(std::move(*bytes)); !value) {
          outcome.convert_error = std::move(value.error());
        } else {
          outcome.value = std::move(value->first);
          outcome.size = value->second;
        }
        const bool sent = dispatcher->dispatch([weak = std::move(weak), key = std::move(key),
                                                debug = std::move(debug),
                                                outcome = std::move(outcome)]() mutable {
          complete_load(weak, key, debug, std::move(outcome));
        });
        if (!sent)
          kelmora_common::log_error(kAssetCacheLog,
                                    "Error sending background task result to main thread");
      };
      if (!state.background->spawn(std::move(job))) {
        // Without a job nobody would complete the wait, so the entry fails at once.
        entry.wait.reset();
        state.store_failed(entry, Error("load asset", "the background executor has shut down"));
      }
    }
    it = state.entries.find(key);
  }
  if (it == state.entries.end()) kelmora_common::fatal("no entry found for key");
  Entry& entry = it->second;
  if (entry.kind == kLoaded) state.touch(entry);
  return Found{entry.kind, entry.value, entry.error};
}

// No entry gives nullopt, and a load in progress gives the wait it shares with all other askers. A
// loaded, failed or evicted entry gives a wait that is already done, so being ready says the load
// is over, not that it succeeded.
std::optional<AssetWait> AssetCache::get_loaded_key(const std::string& key) const {
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) return std::nullopt;
  if (it->second.kind == kLoading && it->second.wait) return AssetWait(it->second.wait);
  auto done = std::make_shared<AssetWait::State>();
  done->done = true;
  return AssetWait(done);
}

void AssetCache::insert_raw_image(const std::string& id, image_cache::ImageType image) {
  State::Borrow borrow(*state_);
  const std::string key = wait_key<image_cache::ImageType>(AssetSource::raw(id));
  // Takes an earlier image's node and bytes out first: replacing 400 bytes by 100 lowers the total
  // by 300.
  state_->forget(key);
  const std::uint64_t size = AssetValue<image_cache::ImageType>::size(image);
  state_->store_loaded(key, state_->entries[key],
                       std::make_shared<const image_cache::ImageType>(std::move(image)), size);
}

std::uint64_t AssetCache::bytes_used() const {
  return state_->used;
}

// Loading, failed and evicted entries are not counted.
std::size_t AssetCache::loaded_count() const {
  return state_->lru.size();
}

// Neither starts a load nor marks the entry as used, so it does not change the eviction order. An
// unknown key is answered like an evicted one.
AssetCache::Found AssetCache::peek(const std::string& key) const {
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) return Found{kEvicted, nullptr, nullptr};
  return Found{it->second.kind, it->second.value, it->second.error};
}

void AssetCache::poll_pending_for_frame(core::AppContext& app, core::WindowId window) {
  if (!fallback_font_source_provider_) {
    core::require_fallback_font_source_provider();
    return;
  }
  if (!app.has_singleton<fonts::FontCache>()) return;
  const auto requests = app.singleton<fonts::FontCache>().fallback;
  if (!requests) return;
  for (fonts::PendingFallback& request : requests->take_pending()) {
    auto sources = std::make_shared<std::vector<AssetSource>>();
    std::vector<AssetWait> waits;
    for (const std::string& file : request.family.files) {
      auto source = fallback_font_source_provider_(file);
      if (!source) {
        kelmora_common::log_warn(kAppTarget, "Unable to load requested fallback font: {}",
                                 source.error().message());
        // A file without a source is skipped; the family is still tried with the others.
        continue;
      }
      load_asset<Bytes>(*source);
      if (auto wait = get_loaded<Bytes>(*source)) waits.push_back(*wait);
      sources->push_back(std::move(*source));
    }
    // The family loads on the main thread once every fetch is over, outside the
    // present that took the request.
    auto finish = std::make_shared<core::Runnable>(
        [weak = app.weak_app(), window,
         pending = std::make_shared<fonts::PendingFallback>(std::move(request)), sources] {
          auto strong = weak.lock();
          if (!strong) return;
          strong->borrow_mut([&](core::AppContext& cx) {
            load_fallback_fonts(cx, window, std::move(*pending), *sources);
          });
        });
    auto dispatcher = state_->dispatcher;
    // The full count is set before any callback is registered, because a finished wait calls back
    // at once. With two waits, the first already done, it goes 2 to 1 inside the loop and reaches
    // 0 only when the second ends. Posting must happen once, as the runnable moves the request
    // out.
    auto remaining = std::make_shared<std::size_t>(waits.size());
    auto post = [dispatcher, finish] {
      if (!dispatcher->dispatch([finish] { (*finish)(); })) {
        kelmora_common::log_error(kAssetCacheLog,
                                  "Error sending background task result to main thread");
      }
    };
    // No wait would ever call back here, so the request is finished directly.
    if (waits.empty()) post();
    for (const AssetWait& wait : waits) {
      wait.on_ready([remaining, post] {
        if (--*remaining == 0) post();
      });
    }
  }
}

void load_fallback_fonts(core::AppContext& app, core::WindowId window,
                         fonts::PendingFallback request, const std::vector<AssetSource>& sources) {
  if (!app.has_singleton<AssetCache>() || !app.has_singleton<fonts::FontCache>()) return;
  const AssetCache& cache = app.singleton<AssetCache>();
  const fonts::FontCache fonts_cache = app.singleton<fonts::FontCache>();
  std::vector<std::vector<std::uint8_t>> files;
  for (const AssetSource& source : sources) {
    // Peeking cannot start another fetch. A file may already be evicted, since storing a later
    // font file can push out an earlier one.
    auto answer = cache.peek_asset<Bytes>(source);
    switch (answer.kind) {
      case AssetAnswer<Bytes>::Kind::Loaded:
        files.push_back(*answer.value);
        break;
      case AssetAnswer<Bytes>::Kind::Loading:
        kelmora_common::log_error(kAppTarget,
                                  "Fallback font asset should not be in a loading state");
        break;
      case AssetAnswer<Bytes>::Kind::Failed:
        kelmora_common::log_warn(kAppTarget, "Unable to load requested fallback font: {}",
                                 answer.error ? answer.error->message() : std::string());
        break;
      case AssetAnswer<Bytes>::Kind::Evicted:
        kelmora_common::log_warn(kAppTarget,
                                 "Unable to load requested fallback font because it was evicted");
        break;
    }
  }
  const std::string& name = request.family.name;
  // One usable file is enough to go on; the others have been logged.
  if (files.empty()) {
    kelmora_common::log_warn(kAppTarget, "Failed to load any fonts for the family {}", name);
    return;
  }
  if (!fonts_cache.fallback || !fonts_cache.store) return;
  // An earlier request may have loaded this family already. The loading is then skipped, but this
  // request's layouts are still invalidated below.
  if (!fonts_cache.fallback->loaded_family(name)) {
    auto family = fonts_cache.store->load_family_from_bytes(name, std::move(files));
    if (!family) {
      kelmora_common::log_warn(kAppTarget, "Unable to load fallback family from bytes: {}",
                               family.error().message());
      app.flush_effects();
      // The layouts are left as they are, since no new font could change them.
      return;
    }
    // Recorded before the event is emitted, so whoever reacts to it already finds the family
    // loaded.
    fonts_cache.fallback->record_loaded(name, *family);
    app.flush_effects();
    app.update_model(app.singleton_handle<core::FallbackFontModel>(),
                     [](core::FallbackFontModel&,
                        core::ModelContext<core::FallbackFontModel>& mcx) { mcx.emit({}); });
    app.flush_effects();
  }
  // The layouts made without the family, then a new frame with it.
  if (auto cell = app.presenter(window)) {
    cell->write([&](core::Presenter& presenter) {
      if (auto* layout = presenter.text_layout(app)) {
        for (const auto& invalidation : request.invalidations) layout->invalidate(invalidation);
      }
    });
  }
  app.request_repaint_at(window, app.clock().now());
}

}  // namespace pembraui_core::assets
