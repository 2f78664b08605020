#pragma once

// The application's assets by source and value type. Built-in assets are read and
// made at once (they are in memory); files and asynchronous fetches, with their image
// decodes, run on the background executor and are stored on the main thread when they
// finish, so a paint never waits for them. Loaded values are kept least recently used first within
// a byte budget; a value pushed out reads as evicted and is loaded again on the next request. A
// failed load keeps its error until the owner asks for a retry.

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kelmora_common/error.hpp"
#include "pembraui_core/core/platform.hpp"
#include "pembraui_core/fonts/fallback_requests.hpp"
#include "pembraui_core/image_cache/image_decode.hpp"

namespace pembraui_core::core {
class AppContext;
class BackgroundExecutor;
}  // namespace pembraui_core::core

namespace pembraui_core::assets {

using Bytes = std::vector<std::uint8_t>;

// Makes the bytes of an asynchronous asset; runs on a background thread.
class AssetFetcher {
 public:
  virtual ~AssetFetcher() = default;
  virtual kelmora_common::Result<Bytes> fetch() = 0;
};

// Two ids are the same asset when name and key agree; the fetcher is shared.
struct AsyncAssetId {
  std::string name;
  std::array<std::uint8_t, 16> key{};
  std::shared_ptr<AssetFetcher> fetcher;
  friend bool operator==(const AsyncAssetId& a, const AsyncAssetId& b) {
    return a.name == b.name && a.key == b.key;
  }
};

struct AssetSource {
  struct Bundled {
    std::string path;
  };
  struct LocalFile {
    std::string path;
  };
  // An image that must already be in the cache.
  struct Raw {
    std::string id;
  };
  struct Async {
    AsyncAssetId id;
  };
  std::variant<Bundled, LocalFile, Raw, Async> value;

  static AssetSource bundled(std::string path) { return {Bundled{std::move(path)}}; }
  static AssetSource local_file(std::string path) { return {LocalFile{std::move(path)}}; }
  static AssetSource raw(std::string id) { return {Raw{std::move(id)}}; }
  static AssetSource async(AsyncAssetId id) { return {Async{std::move(id)}}; }

  // `LocalFile { path: "/tmp/a.png" }`: the form log lines use.
  std::string debug_text() const;
  // Names the source exactly (variant and full text); equal sources, equal keys.
  std::string key() const;
  friend bool operator==(const AssetSource& a, const AssetSource& b) { return a.key() == b.key(); }
};

// What a request answers at once.
template <typename T>
struct AssetAnswer {
  enum class Kind : std::uint8_t { Loading, Loaded, Evicted, Failed };
  Kind kind = Kind::Loading;
  std::shared_ptr<const T> value;                      // Loaded
  std::shared_ptr<const kelmora_common::Error> error;  // Failed
  bool loading() const { return kind == Kind::Loading; }
  bool loaded() const { return kind == Kind::Loaded; }
  bool failed() const { return kind == Kind::Failed; }
};

// Completes when a pending load has been stored (successfully or not); the callbacks
// run on the main thread.
class AssetWait {
 public:
  struct State;
  explicit AssetWait(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool ready() const;
  // Runs `done` now when the load is over, else when it is stored.
  void on_ready(std::function<void()> done) const;

 private:
  std::shared_ptr<State> state_;
};

// The value types assets are loaded as: raw bytes and decoded images.
template <typename T>
struct AssetValue;
template <>
struct AssetValue<Bytes> {
  static constexpr const char* kName = "bytes";
  static kelmora_common::Result<Bytes> convert(Bytes bytes) { return bytes; }
  static std::uint64_t size(const Bytes& bytes) { return bytes.size(); }
};
template <>
struct AssetValue<image_cache::ImageType> {
  static constexpr const char* kName = "image";
  static kelmora_common::Result<image_cache::ImageType> convert(Bytes bytes) {
    return image_cache::decode_image(bytes);
  }
  // The decoded pixels (all frames); SVG documents count their text.
  static std::uint64_t size(const image_cache::ImageType& image);
};

class AssetCache {
 public:
  using BuiltinAssets = std::function<kelmora_common::Result<Bytes>(const std::string& path)>;
  static constexpr std::uint64_t kDefaultByteBudget = 512ull * 1024 * 1024;

  // Results of background loads come back through `dispatcher`.
  AssetCache(BuiltinAssets builtin, std::shared_ptr<core::Dispatcher> dispatcher,
             core::BackgroundExecutor& background, std::uint64_t byte_budget = kDefaultByteBudget);
  // Over the program's embedded assets and the application's executors.
  static AssetCache for_app(core::AppContext& app, std::uint64_t byte_budget = kDefaultByteBudget);

  // Never blocks: a miss of a file, a fetch or an image decode starts a background
  // load and answers Loading.
  template <typename T>
  AssetAnswer<T> load_asset(const AssetSource& source) {
    auto found = load(source, AssetValue<T>::kName, &convert_erased<T>);
    AssetAnswer<T> answer;
    answer.kind = static_cast<typename AssetAnswer<T>::Kind>(found.kind);
    answer.value = std::static_pointer_cast<const T>(found.value);
    answer.error = found.error;
    return answer;
  }
  // None when the key was never requested; a ready wait when it is not loading.
  template <typename T>
  std::optional<AssetWait> get_loaded(const AssetSource& source) const {
    return get_loaded_key(wait_key<T>(source));
  }
  // The key under which the presenter watches a pending load.
  template <typename T>
  static std::string wait_key(const AssetSource& source) {
    return entry_key(source, AssetValue<T>::kName);
  }
  std::optional<AssetWait> get_loaded_key(const std::string& key) const;
  // Stores a value under a `Raw` source (images made by the program itself).
  void insert_raw_image(const std::string& id, image_cache::ImageType image);

  std::uint64_t bytes_used() const;
  std::size_t loaded_count() const;

  // The state of a request made before, without starting a load: Evicted when the
  // cache no longer holds it.
  template <typename T>
  AssetAnswer<T> peek_asset(const AssetSource& source) const {
    auto found = peek(wait_key<T>(source));
    AssetAnswer<T> answer;
    answer.kind = static_cast<typename AssetAnswer<T>::Kind>(found.kind);
    answer.value = std::static_pointer_cast<const T>(found.value);
    answer.error = found.error;
    return answer;
  }

  // The fallback-font pass the presenter runs after each frame of `window`: without
  // a provider it logs once that fallback fonts cannot be loaded; with one it takes
  // the fonts' pending fallback requests, starts fetching each family's files and
  // loads the family once they are all in (`load_fallback_fonts`).
  void poll_pending_for_frame(core::AppContext& app, core::WindowId window);
  // Maps a font file name to where its bytes come from.
  using FallbackFontSourceProvider =
      std::function<kelmora_common::Result<AssetSource>(const std::string& file)>;
  void set_fallback_font_source_provider(FallbackFontSourceProvider provider) {
    fallback_font_source_provider_ = std::move(provider);
  }
  bool loads_fallback_fonts() const { return static_cast<bool>(fallback_font_source_provider_); }

  struct State;

 private:
  struct Found {
    int kind = 0;
    std::shared_ptr<const void> value;
    std::shared_ptr<const kelmora_common::Error> error;
  };
  using Convert =
      kelmora_common::Result<std::pair<std::shared_ptr<const void>, std::uint64_t>> (*)(Bytes);
  template <typename T>
  static kelmora_common::Result<std::pair<std::shared_ptr<const void>, std::uint64_t>>
  convert_erased(Bytes bytes) {
    auto value = AssetValue<T>::convert(std::move(bytes));
    if (!value) return std::unexpected(value.error());
    const std::uint64_t size = AssetValue<T>::size(*value);
    return std::pair{std::shared_ptr<const void>(std::make_shared<const T>(std::move(*value))),
                     size};
  }
  static std::string entry_key(const AssetSource& source, const char* type_name);
  Found load(const AssetSource& source, const char* type_name, Convert convert);

  std::shared_ptr<State> state_;
  Found peek(const std::string& key) const;
  FallbackFontSourceProvider fallback_font_source_provider_;
};

// Loads a fallback family whose files were fetched (main thread, outside any update of
// the caller): reads the files back from the asset cache, loads the family into the
// font store unless it was loaded already, tells the `FallbackFontModel`'s
// subscribers, forgets the layouts made without it and paints the window again.
void load_fallback_fonts(core::AppContext& app, core::WindowId window,
                         fonts::PendingFallback request, const std::vector<AssetSource>& sources);

}  // namespace pembraui_core::assets
