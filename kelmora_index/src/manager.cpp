/*
 * Keeps a searchable index of source folders current, with one setup thread and one watch loop for
 * a root and a shared embedding model loaded on its own thread. A root moves from deferred
 * (indexing off) to in flight (setup running) to live; the setup compares the disk with the saved
 * snapshot, embeds the differences and hands the state to the watch loop. Queries copy shared
 * pointers under the manager's mutex and then work under the root's own mutex. Stop flags end the
 * loops, and shutdown joins the threads, which use the manager through plain pointers.
 */
#include "kelmora_index/manager.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "kelmora_common/channel.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_index/ignore.hpp"
#include "kelmora_index/walk.hpp"
#include "kelmora_index/watcher.hpp"
#include "path_util.hpp"
#include "root.hpp"
#include "sha256.hpp"
#include "text.hpp"

namespace kelmora_index {
namespace fs = std::filesystem;
using kelmora_common::Clock;
using kelmora_common::Result;

namespace {

constexpr std::string_view kManagerLog = "kelmora_index::manager";

// On Linux a nice value belongs to a thread, so passing the thread id leaves the rest of the
// process alone. getpriority may rightly return -1, which is why errno is cleared first and tested
// instead of the result. The step is relative and new threads inherit the value: from nice 0 a
// setup runs at 1, and the watch loop it starts goes to 2.
void lower_priority() {
  pid_t tid = static_cast<pid_t>(::gettid());
  errno = 0;
  int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current + 1);
}

// Copies of an entry share the same state, status and flags. Setting a flag through the map's copy
// therefore reaches the watch loop, which holds the same pointers in its WatchContext.
struct RootEntry {
  std::shared_ptr<RootState> state;
  std::shared_ptr<RootStatus> status;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> delete_on_stop;
  std::uint64_t max_files = kDefaultMaxFiles;
};

// The folder names whose changes the watcher never passes on.
bool in_fixed_folder(const fs::path& relative) {
  // A constant table without a destructor: the watch thread can still be running while
  // the process exits and destroys its statics.
  static constexpr std::array<std::string_view, 12> kNames = {
      ".git",   "dist",   "venv",   ".next",    "build",       ".venv",
      "target", ".cache", ".turbo", "coverage", "__pycache__", "node_modules"};
  // Whole components are compared, at any depth: "src/build/x.c" matches, "src/builds/x.c" does
  // not. The last component counts too, so a plain file named "build" is also dropped.
  for (const auto& part : relative) {
    if (std::ranges::find(kNames, std::string_view(part.native())) != kNames.end()) return true;
  }
  return false;
}

}  // namespace

// Adds the relevant events of one watcher result to the batch as paths relative to the root. It
// may be called repeatedly on one batch, in the order the results arrived. A null matcher means no
// ignore rules are applied.
void collect_watch_events(const WatchResult& result, const fs::path& root,
                          const IgnoreMatcher* matcher, ChangeBatch& batch) {
  if (const auto* errors = std::get_if<std::vector<WatchError>>(&result)) {
    for (const auto& e : *errors) {
      kelmora_common::log_warn(kManagerLog, "[index] watcher error: {}", e.describe());
    }
    return;
  }
  for (const WatchEvent& event : std::get<std::vector<WatchEvent>>(result)) {
    bool removal = event.kind == WatchEvent::Kind::Remove;
    bool change = event.kind == WatchEvent::Kind::Create || event.kind == WatchEvent::Kind::Modify;
    if (!removal && !change) continue;
    std::error_code ec;
    // A removed path no longer exists, so this test is false for it and the removal goes on. With
    // the error code passed in, a failing lookup does not throw.
    if (fs::is_directory(event.path, ec)) continue;
    if (!path_within(event.path, root)) continue;
    // Purely textual, so it also works for paths that are already gone from the disk.
    fs::path relative = event.path.lexically_relative(root);
    if (relative.empty() || relative == ".") continue;
    if (in_fixed_folder(relative)) continue;
    if (matcher && matcher->matched_path_or_any_parents(relative, false)) continue;
    // The last event for a path wins, and the two sets stay disjoint: remove then create of "a.c"
    // ends in changed alone, create then remove in removed alone.
    if (removal) {
      batch.changed.erase(relative);
      batch.removed.insert(relative);
    } else {
      batch.removed.erase(relative);
      batch.changed.insert(relative);
    }
  }
}

// The state behind IndexManager. Its threads hold a plain pointer to it, so it must outlive them;
// the manager's destructor ensures this by joining them first.
struct IndexManager::Impl {
  explicit Impl(IndexManagerOptions opts)
      : options(std::move(opts)),
        clock(options.clock ? *options.clock : kelmora_common::real_clock()) {
    // If there is no roaming folder, joining an empty path with the name gives the relative path
    // "code_index", which the next check turns into indexing being off. A relative folder in the
    // options ends the same way.
    index_dir = options.index_dir.empty() ? kelmora_common::paths::roaming_dir() / "code_index"
                                          : options.index_dir;
    if (!index_dir.is_absolute()) {
      // Never scatter index files into whatever the current directory is.
      kelmora_common::log_warn(kManagerLog, "[index] no config folder — indexing is off");
      index_dir.clear();
      enabled.store(false);
    }
    if (!options.make_embedder) {
      // Copies the embedder options into the factory. Nothing is built here; load_embedding_model
      // calls the factory later on its own thread.
      options.make_embedder = [embedder = options.embedder] {
        return create_onnx_embedder(embedder);
      };
    }
  }

  // Must stay declared before clock: members are initialised in declaration order, and clock's
  // initialiser reads options.
  IndexManagerOptions options;
  Clock& clock;
  fs::path index_dir;

  // Guards deferred, roots, in_flight, setup_serial and embedder. add_root calls spawn while
  // holding it, so the lock order is this mutex first, then threads_mutex; spawn must therefore
  // not take this one.
  mutable std::mutex mutex;
  // Roots waiting for indexing to be switched on, each with its file limit.
  std::vector<std::pair<fs::path, std::uint64_t>> deferred;
  // Live roots, those whose initial pass has finished. find_root and status read this map, so a
  // root is searchable only once it is here.
  std::map<fs::path, RootEntry> roots;
  // Roots whose setup runs, with the serial of that setup, so a finishing setup never
  // clears the mark of a newer one for the same root.
  std::map<fs::path, std::uint64_t> in_flight;
  std::uint64_t setup_serial = 0;
  std::shared_ptr<Embedder> embedder;
  std::atomic<bool> enabled{true};
  // A load runs or succeeded; cleared when one fails, so the next root tries again.
  std::atomic<bool> model_loading{false};
  // Failed loads since the start or the user's last re-index or settings change: a model
  // that cannot be fetched is tried once more, not again for every folder added.
  std::atomic<int> model_failures{0};
  std::atomic<bool> auto_index{true};
  // Goes to true once and is not reset. It ends the model wait and keeps spawn from starting new
  // threads.
  std::atomic<bool> shutting_down{false};

  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> thread_serial{0};

  // The function type is move-only because the watch loop's closure owns a unique_ptr. The serial
  // keeps thread names distinct, as in "index-setup-2" and "index-watch-3". During shutdown the
  // function is destroyed without being run.
  void spawn(std::string_view kind, std::move_only_function<void()> fn) {
    std::string name = fmt::format("index-{}-{}", kind, ++thread_serial);
    std::lock_guard lock(threads_mutex);
    // Checked under the lock the shutdown's join takes, so no thread slips past it.
    if (shutting_down.load()) return;
    threads.push_back(kelmora_common::spawn_thread(std::move(name), std::move(fn)));
  }

  PassContext pass_context(const Embedder& model) {
    return PassContext{model, clock, options.embed_pause, options.snapshot_interval};
  }

  // Builds a name from the 16 hex digits of the root's key plus the extension. The result is empty
  // when there is no index folder, so a caller must test for that before touching the disk.
  fs::path file_for(const fs::path& root, std::string_view ext) const {
    if (index_dir.empty()) return {};
    return index_dir / (root_key(root) + std::string(ext));
  }

  // Takes no lock, since add_root calls it with the mutex held. A store that is still open keeps
  // its unlinked file until it is closed, so a watch loop in the middle of a pass is not cut off.
  void delete_index_files(const fs::path& root) const {
    for (const fs::path& file : {file_for(root, ".db"), file_for(root, ".snap")}) {
      if (file.empty()) continue;
      // Files that are already gone are the wanted result, so these two errors pass in silence;
      // repeated deletion of one root is normal.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        kelmora_common::log_warn(kManagerLog, "[index] could not delete {}: {}", file.string(),
                                 std::strerror(errno));
      }
    }
  }

  // Takes the mutex itself, so the caller must not hold it.
  void add_root(const fs::path& path, std::uint64_t max_files);
  void load_embedding_model();
  void model_load_failed(std::string_view cause);
  // Starts loading the model unless a load runs or succeeded.
  void start_model_load();
  // The serial ties this run to its mark in in_flight. If the mark has gone or changed by the end,
  // the results are thrown away.
  Result<void> initial_pass(const fs::path& root, std::uint64_t max_files, std::uint64_t serial);
};

namespace {

// Everything one watch loop needs, moved into its thread. The shared pointers are the same ones
// the RootEntry holds, which lets the loop finish a pass after the entry has left the map. The
// embedder is shared as well, so the model lives at least as long as the loop.
struct WatchContext {
  std::unique_ptr<DebouncedWatcher> watcher;
  kelmora_common::Receiver<WatchResult> events;
  fs::path root;
  std::optional<IgnoreMatcher> matcher;
  std::shared_ptr<std::atomic<bool>> stop;
  IndexManager::Impl* manager;
  std::shared_ptr<RootStatus> status;
  std::shared_ptr<RootState> state;
  std::shared_ptr<Embedder> embedder;
  std::shared_ptr<std::atomic<bool>> delete_on_stop;
  std::uint64_t max_files;
};

bool lost_events(const WatchResult& result) {
  const auto* errors = std::get_if<std::vector<WatchError>>(&result);
  return errors && std::any_of(errors->begin(), errors->end(),
                               [](const WatchError& e) { return e.lost_events; });
}

// The root's watcher with the channel its results arrive on.
Result<std::pair<std::unique_ptr<DebouncedWatcher>, kelmora_common::Receiver<WatchResult>>>
prepare_watch(const fs::path& root, std::chrono::milliseconds debounce) {
  // The channel comes first because the watcher's callback needs its sender. Results that arrive
  // before the watch loop runs wait in the channel.
  auto [sender, receiver] = kelmora_common::make_channel<WatchResult>();
  auto watcher = DebouncedWatcher::create(
      debounce, [sender](WatchResult result) mutable { sender.send(std::move(result)); });
  if (!watcher) return std::unexpected(watcher.error());
  if (auto r = (*watcher)->watch_recursive(root); !r) return std::unexpected(r.error());
  return std::pair{std::move(*watcher), std::move(receiver)};
}

// Each round waits for events and then does one of three things: apply them at once, only count
// them while paused or with automatic indexing off, or, after a wait without events, catch up with
// a full rescan. Passes that use too much time within one window pause the loop until the folder
// is quiet.
void watch_loop(WatchContext ctx) {
  lower_priority();
  IndexManager::Impl& m = *ctx.manager;
  const auto& o = m.options;
  Clock& clock = m.clock;
  auto window_start = clock.now();
  auto last_change = window_start;
  Clock::Instant::duration busy{0};
  bool paused = false;
  PassContext pass = m.pass_context(*ctx.embedder);
  RootStatus& status = *ctx.status;
  const std::string root_text = ctx.root.string();
  const IgnoreMatcher* matcher = ctx.matcher ? &*ctx.matcher : nullptr;

  // Replaces event tracking by a comparison with the disk, so it needs no list of the changes that
  // were merely counted. Afterwards the loop starts over with nothing pending, a new churn window
  // and no pause.
  auto reconcile = [&] {
    kelmora_common::log_info(kManagerLog, "[index] reconciling {} with a full rescan", root_text);
    if (auto r = rescan_root(*ctx.state, pass, ctx.max_files); !r) {
      kelmora_common::log_warn(kManagerLog, "[index] resume rescan failed: {}",
                               r.error().message());
    }
    {
      // Queries and root_status read the same tree and store from other threads under this mutex.
      std::lock_guard lock(ctx.state->mutex);
      status.files.store(ctx.state->tree.files.size());
      status.chunks.store(ctx.state->store.count());
    }
    status.pending.store(0);
    mark_indexed_now(status, clock);
    window_start = clock.now();
    status.state.store(IndexState::Watching);
    busy = Clock::Instant::duration{0};
    paused = false;
  };

  while (true) {
    if (ctx.stop->load()) {
      kelmora_common::log_info(kManagerLog, "[index] watcher for {} stopped", root_text);
      break;
    }
    // The wait is bounded so that the stop flag is looked at again even when no events come.
    auto result = ctx.events.recv_for(o.watch_wait);
    if (result) {
      ChangeBatch batch;
      bool lost = lost_events(*result);
      collect_watch_events(*result, ctx.root, matcher, batch);
      // Takes whatever else is queued, so a burst becomes one pass and a path touched several
      // times is handled once.
      while (auto more = ctx.events.try_recv()) {
        lost = lost || lost_events(*more);
        collect_watch_events(*more, ctx.root, matcher, batch);
      }
      // Lost events leave the index behind the disk: count them so the next idle
      // second reconciles.
      if (lost) status.pending.fetch_add(1);
      std::uint64_t n = batch.changed.size() + batch.removed.size();
      // Batches that were filtered down to nothing leave last_change alone, so build output in an
      // ignored folder does not prolong a pause.
      if (n == 0) continue;
      last_change = clock.now();
      // The paths are dropped here and only their number is kept, because the later rescan finds
      // them again. Batches of 3 and 4 paths give 7 pending, even if a path occurs in both.
      if (paused || !m.auto_index.load()) {
        status.pending.fetch_add(n);
        continue;
      }
      status.pending.store(n);
      auto started = clock.now();
      apply_change_batch(*ctx.state, pass, std::move(batch), ctx.max_files, status);
      status.pending.store(0);
      mark_indexed_now(status, clock);
      auto finished = clock.now();
      auto d = finished - started;
      // Adds up the time spent in passes, not the number of events. Say the window is 60 s and the
      // limit 20 s: passes of 8, 7 and 6 s ending inside one window make 21 s and pause the loop.
      // A pass that ends after the window opens a new one, with its own duration as the first
      // entry.
      if (finished - window_start > o.churn_window) {
        window_start = finished;
        busy = d;
      } else {
        busy += d;
      }
      if (!paused && busy >= o.churn_busy) {
        paused = true;
        status.state.store(IndexState::Paused);
        kelmora_common::log_warn(
            kManagerLog, "[index] sustained churn — indexing paused for {} until quiet", root_text);
      }
      continue;
    }
    if (ctx.events.is_closed()) break;
    bool auto_on = m.auto_index.load();
    if (paused) {
      // Resuming needs both automatic indexing and a quiet stretch counted from the last relevant
      // change. Each further change during the pause restarts that stretch.
      if (!auto_on || clock.now() - last_change < o.churn_quiet) continue;
      reconcile();
    } else if (auto_on && status.pending.load() > 0) {
      reconcile();
    }
  }

  // remove_root unlinks the files while this loop may still be in a pass. Deleting again here,
  // after the loop's last use of the store, also takes what such a pass wrote.
  if (ctx.delete_on_stop->load()) {
    // A query that got the state from find_root can still hold a reference; the store then closes
    // when that query lets go.
    if (ctx.state.use_count() == 1) {
      ctx.state.reset();  // closes the store
    } else {
      kelmora_common::log_warn(kManagerLog,
                               "[index] state still shared while removing {} — delete may be "
                               "partial",
                               root_text);
      ctx.state.reset();
    }
    m.delete_index_files(ctx.root);
    kelmora_common::log_info(kManagerLog, "[index] deleted on-disk index for {}", root_text);
  }
  ctx.watcher.reset();
}

}  // namespace

// The failure counts, and the next root may start a load, before it is told: a root added
// as soon as the failure shows must find the load over, not still marked as running.
void IndexManager::Impl::model_load_failed(std::string_view cause) {
  model_failures.fetch_add(1);
  model_loading.store(false);
  kelmora_common::log_warn(kManagerLog, "[index] embedding model unavailable{}", cause);
}

// Runs on the model thread. Success leaves model_loading set, so no second load starts, while each
// failure path clears it through model_load_failed.
void IndexManager::Impl::load_embedding_model() {
  lower_priority();
  kelmora_common::log_info(kManagerLog, "[index] loading embedding model…");
  Result<std::shared_ptr<Embedder>> model;
  // An exception that left a thread's function would end the process, so every kind is turned into
  // a counted failure.
  try {
    // Called without the mutex, since loading can take long and status, queries and setups need
    // that lock meanwhile.
    model = options.make_embedder();
  } catch (const std::exception& e) {
    model_load_failed(fmt::format(" (onnxruntime panic): {}", e.what()));
    return;
  } catch (...) {
    model_load_failed(" (onnxruntime panic): unknown panic");
    return;
  }
  if (!model) {
    model_load_failed(": " + model.error().message());
    return;
  }
  std::lock_guard lock(mutex);
  embedder = std::move(*model);
  kelmora_common::log_info(kManagerLog, "[index] embedding model ready");
}

// Brings the stored index of one root up to date and then makes the root live. The snapshot is
// written after the rows, so a pass that fails midway leaves the old snapshot, and the next pass
// finds the same differences again.
Result<void> IndexManager::Impl::initial_pass(const fs::path& root, std::uint64_t max_files,
                                              std::uint64_t serial) {
  // 1. Wait for the model.
  std::shared_ptr<Embedder> model;
  const auto deadline = clock.now() + options.model_wait;
  while (true) {
    {
      std::lock_guard lock(mutex);
      model = embedder;
    }
    if (model) break;
    // Giving up counts as success: the caller only clears the in-flight mark. Testing the shutdown
    // flag on every poll keeps the join in shutdown from waiting out the whole deadline.
    if (clock.now() >= deadline || shutting_down.load()) {
      kelmora_common::log_info(kManagerLog, "[index] embedder unavailable — skipping {}",
                               root.string());
      return {};
    }
    clock.sleep_for(options.model_poll);
  }
  // Indexing may have been switched off during the wait for the model.
  if (!enabled.load() || index_dir.empty()) return {};

  fs::path snap = file_for(root, ".snap");
  fs::path db = file_for(root, ".db");
  if (auto r = kelmora_common::create_dirs(index_dir); !r) return r;
  auto store = ChunkStore::open(db);
  if (!store) return std::unexpected(store.error());
  std::optional<MerkleTree> old_tree;
  if (store->rebuilt()) {
    kelmora_common::log_info(kManagerLog, "[index] schema changed — rebuilding index for {}",
                             root.string());
  } else if (auto loaded = load_snapshot(snap)) {
    old_tree = std::move(*loaded);
  }
  // Without a snapshot nothing tells which rows are still valid, and rows of files deleted since
  // would never be found. The store is emptied, and the null old tree below makes this a full
  // build.
  if (!old_tree && store->count() > 0) {
    kelmora_common::log_info(
        kManagerLog, "[index] no snapshot for {} — clearing store for full rebuild", root.string());
    (void)store->clear();
  }
  auto tree = walk_root(root, max_files);
  if (!tree) return std::unexpected(tree.error());
  TreeDiff diff = diff_trees(old_tree ? &*old_tree : nullptr, *tree);
  kelmora_common::log_info(kManagerLog, "[index] {} to embed, {} to remove for {}",
                           diff.embed.size(), diff.remove.size(), root.string());
  // Rows of changed files go too, not just those of removed ones; otherwise a file's old chunks
  // would stay beside its new ones. The key is root / rel, the same path the inserts below use.
  for (const auto* list : {&diff.remove, &diff.embed}) {
    for (const fs::path& rel : *list) {
      if (auto r = store->delete_by_path(root / rel); !r) return r;
    }
  }
  PassContext pass = pass_context(*model);
  auto embedded = embed_files(
      root, *tree, diff.embed, pass,
      [&](const std::vector<EmbedItem>& items, const std::vector<Vector>& v) -> Result<void> {
        // Vector i belongs to item i. The first failing insert ends the pass before the snapshot
        // is saved.
        for (std::size_t i = 0; i < items.size(); ++i) {
          const Fragment& f = items[i].fragment;
          if (auto r = store->insert(f.fragment_id, root / f.path, f.byte_start, f.byte_end,
                                     items[i].text, v[i]);
              !r) {
            return r;
          }
        }
        return {};
      });
  if (!embedded) return embedded;
  if (auto r = save_snapshot(*tree, snap); !r) return r;
  std::uint64_t chunks = store->count();
  kelmora_common::log_info(kManagerLog, "[index] initial pass done — {} chunks for {}", chunks,
                           root.string());

  RootEntry entry;
  // The file count, like the chunk count above, is read before the tree and the store are moved
  // into the state.
  std::size_t files = tree->files.size();
  entry.state =
      std::make_shared<RootState>(root, std::move(*tree), snap, clock.now(), std::move(*store));
  entry.status = std::make_shared<RootStatus>();
  entry.status->files.store(files);
  entry.status->chunks.store(chunks);
  mark_indexed_now(*entry.status, clock);
  entry.stop = std::make_shared<std::atomic<bool>>(false);
  entry.delete_on_stop = std::make_shared<std::atomic<bool>>(false);
  entry.max_files = max_files;

  // The watcher starts before the root shows as live, so no change made after a
  // caller sees the root registered is missed.
  auto watch = prepare_watch(root, options.debounce);

  std::unique_lock lock(mutex);
  // remove_root and switching indexing off both take the mark away while this pass runs, so a
  // missing mark means the result is no longer wanted.
  auto flight = in_flight.find(root);
  if (flight == in_flight.end() || flight->second != serial) {
    lock.unlock();
    watch = std::unexpected(kelmora_common::Error("discarded"));
    entry = RootEntry();  // closes the store before its files go
    delete_index_files(root);
    kelmora_common::log_info(kManagerLog, "[index] {} deleted during initial pass — discarded",
                             root.string());
    return {};
  }
  // Leaving in_flight and entering roots happen under one lock, so status and the overlap checks
  // in add_root never find the root in neither map.
  in_flight.erase(flight);
  if (enabled.load() && !shutting_down.load()) {
    roots[root] = entry;
    lock.unlock();
    // Reported only after the root is registered: it can be searched even when it cannot be
    // watched.
    if (!watch) return std::unexpected(watch.error());
    std::optional<IgnoreMatcher> matcher(std::in_place, root);
    for (const fs::path& file : index_ignore_files(root)) matcher->add_file(file);
    WatchContext ctx{std::move(watch->first),
                     std::move(watch->second),
                     root,
                     std::move(matcher),
                     entry.stop,
                     this,
                     entry.status,
                     entry.state,
                     std::move(model),
                     entry.delete_on_stop,
                     max_files};
    spawn("watch", [ctx = std::move(ctx)]() mutable { watch_loop(std::move(ctx)); });
    return {};
  }
  // Reached when indexing goes off, or shutdown begins, while the mark is still present.
  // set_enabled clears its flag before it takes the mutex, so a pass can get in between; it then
  // defers its own root, as set_enabled will no longer find it in flight.
  deferred.emplace_back(root, max_files);
  return {};
}

void IndexManager::Impl::add_root(const fs::path& path, std::uint64_t max_files) {
  // The variable only has to exist; its value is not looked at.
  if (std::getenv("KELMORA_INDEX_DISABLE")) return;
  fs::path root = canonical_root(path);
  bool on = enabled.load();
  std::lock_guard lock(mutex);
  if (!on) {
    // A root deferred twice keeps the limit of its first request.
    bool known = std::any_of(deferred.begin(), deferred.end(),
                             [&](const auto& d) { return d.first == root; });
    if (!known) deferred.emplace_back(root, max_files);
    return;
  }
  // An ancestor that is live, or whose setup is running, already covers the folder: with "/a"
  // there, adding "/a/b" does nothing.
  for (const auto& [key, _] : roots) {
    if (path_within(root, key)) return;
  }
  for (const auto& [key, _] : in_flight) {
    if (path_within(root, key)) return;
  }
  // The opposite case: adding "/a" while "/a/b" is live ends the inner root, so its files are not
  // indexed twice.
  for (auto it = roots.begin(); it != roots.end();) {
    if (path_within(it->first, root)) {
      it->second.stop->store(true);
      kelmora_common::log_info(kManagerLog,
                               "[index] {} subsumed by ancestor {} — stopping its watcher",
                               it->first.string(), root.string());
      delete_index_files(it->first);
      it = roots.erase(it);
    } else {
      ++it;
    }
  }
  std::uint64_t serial = ++setup_serial;
  // The mark is set before the thread starts, since initial_pass treats a missing mark as a
  // removed root.
  in_flight[root] = serial;
  // The model (and the runtime it may have to download) is fetched only once indexing is
  // on and there is a root to index.
  if (!embedder && model_failures.load() < kModelAttempts) start_model_load();
  spawn("setup", [this, root, max_files, serial] {
    lower_priority();
    if (auto r = initial_pass(root, max_files, serial); !r) {
      kelmora_common::log_warn(kManagerLog, "[index] setup failed: {}", r.error().message());
    }
    std::lock_guard lock(mutex);
    // Clears the mark after a failure or an early return. After a full pass it is already gone,
    // and a mark with another serial belongs to a newer setup.
    if (auto it = in_flight.find(root); it != in_flight.end() && it->second == serial) {
      in_flight.erase(it);
    }
  });
}

IndexManager::IndexManager(IndexManagerOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

IndexManager::~IndexManager() {
  shutdown();
}

// Can be called again, as the destructor does after an explicit call; the second call finds
// nothing to join. It must not run on one of the manager's own threads, which would then wait for
// itself.
void IndexManager::shutdown() {
  impl_->shutting_down.store(true);
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& [_, entry] : impl_->roots) entry.stop->store(true);
    impl_->roots.clear();
  }
  // Threads may start further threads (a setup starts its watch loop): join until none
  // is left.
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(impl_->threads_mutex);
      // The list is swapped out so the joins run without the lock, which a thread being joined may
      // need for its own spawn.
      threads.swap(impl_->threads);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
    std::lock_guard lock(impl_->mutex);
    for (auto& [_, entry] : impl_->roots) entry.stop->store(true);
    impl_->roots.clear();
  }
}

void IndexManager::set_enabled(bool enabled) {
  Impl& m = *impl_;
  if (enabled && m.index_dir.empty()) return;
  // The exchange lets just the call that really changes the setting go on; repeating the current
  // value does nothing.
  if (m.enabled.exchange(enabled) == enabled) return;
  if (enabled) {
    // Switching on is the user's word to try the model again.
    m.model_failures.store(0);
    std::vector<std::pair<fs::path, std::uint64_t>> again;
    {
      std::lock_guard lock(m.mutex);
      again.swap(m.deferred);
    }
    // Runs on a swapped-out list with the mutex released, because add_root locks it and may put
    // roots back into deferred.
    for (const auto& [root, max_files] : again) m.add_root(root, max_files);
    kelmora_common::log_info(kManagerLog, "[index] indexing enabled");
    return;
  }
  // Live roots and running setups move to deferred. The live roots' files stay on disk, so
  // switching on again embeds only what changed meanwhile.
  std::lock_guard lock(m.mutex);
  std::vector<std::pair<fs::path, std::uint64_t>> list;
  for (auto& [root, entry] : m.roots) {
    entry.stop->store(true);
    list.emplace_back(root, entry.max_files);
  }
  m.roots.clear();
  for (const auto& [root, _] : m.in_flight) list.emplace_back(root, kDefaultMaxFiles);
  m.in_flight.clear();
  m.deferred.insert(m.deferred.end(), list.begin(), list.end());
  kelmora_common::log_info(kManagerLog, "[index] indexing disabled — all watchers stopped");
}

bool IndexManager::enabled() const {
  return impl_->enabled.load();
}

void IndexManager::Impl::start_model_load() {
  // Of several simultaneous callers one sees false and starts the load; the others return.
  if (model_loading.exchange(true)) return;
  spawn("model", [this] { load_embedding_model(); });
}

// Starts loading the model and leaves the indexing switch as it is. Clearing the failure count
// gives later roots their attempts back.
void IndexManager::enable() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->embedder) return;
  }
  impl_->model_failures.store(0);
  impl_->start_model_load();
}

void IndexManager::allow_model_retry() {
  impl_->model_failures.store(0);
}

void IndexManager::set_auto_index(bool auto_index) {
  impl_->auto_index.store(auto_index);
}
bool IndexManager::auto_index() const {
  return impl_->auto_index.load();
}

bool IndexManager::is_ready() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->embedder != nullptr;
}

// An empty result covers each failure as well: no model yet, a failed embedding, no root for the
// folder, a failed search. The text is embedded before any root is looked up, with no lock held.
std::vector<ChunkHit> IndexManager::query(const fs::path& dir, std::string_view text,
                                          std::size_t k) {
  std::shared_ptr<Embedder> model;
  {
    std::lock_guard lock(impl_->mutex);
    model = impl_->embedder;
  }
  if (!model) return {};
  auto vector = model->embed_query(text);
  if (!vector) {
    kelmora_common::log_warn(kManagerLog, "[index] query embed failed: {}",
                             vector.error().message());
    return {};
  }
  auto found = find_root(dir);
  if (!found) return {};
  std::lock_guard lock(found->second->mutex);
  auto hits = found->second->store.search(*vector, k);
  if (!hits) return {};
  return std::move(*hits);
}

// Prefers an exact match, then the innermost root around the folder. All candidates are ancestors
// of dir, so the longest path is the deepest: for "/a/b/c", "/a/b" wins over "/a". The given path
// is compared as it is, without resolving links. The returned pointer keeps the state alive if the
// root is removed meanwhile.
std::optional<std::pair<fs::path, std::shared_ptr<RootState>>> IndexManager::find_root(
    const fs::path& dir) const {
  std::lock_guard lock(impl_->mutex);
  if (auto it = impl_->roots.find(dir); it != impl_->roots.end()) {
    return std::pair{it->first, it->second.state};
  }
  const std::pair<const fs::path, RootEntry>* best = nullptr;
  for (const auto& kv : impl_->roots) {
    if (path_within(dir, kv.first) &&
        (!best || kv.first.native().size() > best->first.native().size())) {
      best = &kv;
    }
  }
  if (!best) return std::nullopt;
  return std::pair{best->first, best->second.state};
}

std::vector<IndexStatus> IndexManager::status() const {
  Impl& m = *impl_;
  std::vector<IndexStatus> out;
  std::lock_guard lock(m.mutex);
  std::uint64_t now = unix_now(m.clock);
  for (const auto& [root, entry] : m.roots) {
    const RootStatus& s = *entry.status;
    IndexStatus st;
    st.root = root;
    st.pending = s.pending.load();
    st.files = s.files.load();
    st.chunks = s.chunks.load();
    st.capped = s.capped.load();
    st.state = s.state.load();
    std::uint64_t last = s.last_indexed.load();
    // Zero means no time is known, and the field is left unset. With now 1000 and last 940 it
    // becomes 60; if the clock was set back and last is 1005, it becomes 0 instead of wrapping
    // round.
    if (last != 0) st.synced_secs_ago = now >= last ? now - last : 0;
    out.push_back(std::move(st));
  }
  // Running setups are listed with the root alone; the other fields keep their defaults.
  for (const auto& [root, _] : m.in_flight) {
    IndexStatus st;
    st.root = root;
    out.push_back(std::move(st));
  }
  std::sort(out.begin(), out.end(),
            [](const IndexStatus& a, const IndexStatus& b) { return a.root < b.root; });
  return out;
}

std::optional<std::pair<fs::path, std::vector<fs::path>>> IndexManager::root_status(
    const fs::path& dir) const {
  auto found = find_root(dir);
  if (!found) return std::nullopt;
  std::vector<fs::path> files;
  {
    std::lock_guard lock(found->second->mutex);
    for (const auto& [path, _] : found->second->tree.files) files.push_back(path);
  }
  return std::pair{found->first, std::move(files)};
}

void IndexManager::add_root(const fs::path& path, std::uint64_t max_files) {
  impl_->add_root(path, max_files);
}

// Covers the three places a root can be in: live, in flight and deferred. Taking the in-flight
// mark away makes a running setup discard its result.
void IndexManager::remove_root(const fs::path& path) {
  Impl& m = *impl_;
  fs::path root = canonical_root(path);
  {
    std::lock_guard lock(m.mutex);
    if (auto it = m.roots.find(root); it != m.roots.end()) {
      // Set before stop, because the loop reads it right after it sees stop; in the other order it
      // could leave without deleting.
      it->second.delete_on_stop->store(true);
      it->second.stop->store(true);
      m.roots.erase(it);
    }
    m.in_flight.erase(root);
    std::erase_if(m.deferred, [&](const auto& d) { return d.first == root; });
  }
  m.delete_index_files(root);
  kelmora_common::log_info(kManagerLog, "[index] removed index for {}", root.string());
}

// Taking the root out of the map comes first, or add_root would find it already covered. Only the
// snapshot is deleted: the new setup then finds a store without one, clears it and embeds
// everything afresh.
void IndexManager::reindex_root(const fs::path& path) {
  Impl& m = *impl_;
  fs::path root = canonical_root(path);
  std::optional<RootEntry> entry;
  {
    std::lock_guard lock(m.mutex);
    if (auto it = m.roots.find(root); it != m.roots.end()) {
      entry = std::move(it->second);
      m.roots.erase(it);
    }
  }
  std::uint64_t max_files = entry ? entry->max_files : kDefaultMaxFiles;
  if (entry) entry->stop->store(true);
  entry.reset();
  if (fs::path snap = m.file_for(root, ".snap"); !snap.empty()) ::unlink(snap.c_str());
  // An explicit re-index tries the model again, however often it failed before.
  m.model_failures.store(0);
  m.add_root(root, max_files);
}

void IndexManager::reindex_all() {
  std::vector<fs::path> roots;
  {
    std::lock_guard lock(impl_->mutex);
    // The names are copied because reindex_root takes the mutex and changes the map.
    for (const auto& [root, _] : impl_->roots) roots.push_back(root);
  }
  for (const auto& root : roots) reindex_root(root);
}

fs::path IndexManager::store_path(const fs::path& root) const {
  return impl_->file_for(root, ".db");
}
fs::path IndexManager::snapshot_path(const fs::path& root) const {
  return impl_->file_for(root, ".snap");
}
void IndexManager::delete_index_files(const fs::path& root) const {
  impl_->delete_index_files(root);
}

IndexManager& index_manager() {
  // Lives until the process ends; its threads are stopped at exit, since the statics they
  // use are destroyed then.
  static IndexManager* manager = [] {
    auto* created = new IndexManager();
    std::atexit([] { index_manager().shutdown(); });
    return created;
  }();
  return *manager;
}

void apply_index_settings(IndexManager& manager, const IndexSettings& settings) {
  manager.set_auto_index(settings.auto_index);
  // Changed settings are a new reason to fetch a model that failed before.
  manager.allow_model_retry();
  // Set before set_enabled, which may start setups for deferred roots at once; their walk should
  // already follow the new setting.
  set_respect_gitignore(settings.respect_gitignore);
  // Switching on loads nothing yet: the first root added starts the model's load.
  manager.set_enabled(settings.enabled);
}

// Resolving links and dots gives one key to a folder reached by different paths. A path that
// cannot be resolved, such as a deleted folder, is used as given.
fs::path canonical_root(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// Keeps 64 of the hash's 256 bits, enough for a short file name. Changing this would cut existing
// index files off from their roots.
std::string root_key(const fs::path& root) {
  return sha256_hex(lossy_utf8(root.native())).substr(0, 16);
}

}  // namespace kelmora_index
