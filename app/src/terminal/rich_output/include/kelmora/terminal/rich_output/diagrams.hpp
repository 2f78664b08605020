#pragma once

// Mermaid diagrams as pictures: each distinct source is rendered once per run by the
// external renderer program (`kelmora-mermaid`: the source on its standard input, one SVG
// document on its standard output, status 0), on the renderer's own thread, one render at
// a time from a bounded queue and each under a time-out. Results stay in the cache for
// the life of the renderer; the SVG files go to a private folder (0700) with
// unpredictable names, removed with the renderer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

namespace kelmora::terminal::rich_output {

struct DiagramPending {
  friend bool operator==(const DiagramPending&, const DiagramPending&) = default;
};
struct DiagramReady {
  std::filesystem::path path;
  float width = 0;
  float height = 0;
  friend bool operator==(const DiagramReady&, const DiagramReady&) = default;
};
struct DiagramFailed {
  std::string message;
  friend bool operator==(const DiagramFailed&, const DiagramFailed&) = default;
};
using DiagramRenderState = std::variant<DiagramPending, DiagramReady, DiagramFailed>;

// SipHash-1-3 with both keys zero over the source's bytes and one 0xFF byte.
std::uint64_t diagram_key(std::string_view source);
// Width and height of the first viewBox="…" with four numbers and a positive size.
std::optional<std::pair<float, float>> svg_view_box_size(std::string_view svg);

struct DiagramRendererOptions {
  // None: `KELMORA_MERMAID_BIN`, else "kelmora-mermaid" beside the running program.
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds timeout{45000};
  // Sources waiting behind the one being rendered; more are asked again later.
  std::size_t max_queued = 16;
  // Raised while a source waits or renders (the agent side keeps redrawing meanwhile).
  std::atomic<std::uint32_t>* in_flight = nullptr;
  // Where the private folder is made; none: `XDG_RUNTIME_DIR`, else the temp folder.
  std::optional<std::filesystem::path> cache_parent;
};

class DiagramRenderer {
 public:
  explicit DiagramRenderer(DiagramRendererOptions options = {});
  ~DiagramRenderer();
  DiagramRenderer(const DiagramRenderer&) = delete;
  DiagramRenderer& operator=(const DiagramRenderer&) = delete;

  // The state of `source`: the first request queues a render and answers pending; it
  // never waits for a render (UI thread, every redraw).
  DiagramRenderState state(std::string_view source);
  // Sources waiting or rendering.
  std::uint32_t in_flight() const { return queued_or_running_.load(); }

  // Runs the renderer on `source` and stores its SVG (the renderer's thread).
  DiagramRenderState render(const std::string& source, std::uint64_t key);

 private:
  void run_worker();
  void finish(std::uint64_t key, DiagramRenderState result);
  std::optional<std::filesystem::path> renderer_path(std::string& failure) const;
  std::optional<std::filesystem::path> private_dir(std::string& failure);

  DiagramRendererOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::uint64_t, DiagramRenderState> cache_;
  std::deque<std::pair<std::uint64_t, std::string>> queue_;
  bool stopping_ = false;
  std::optional<std::thread> worker_;
  std::optional<std::filesystem::path> dir_;
  std::atomic<std::uint32_t> queued_or_running_{0};
};

}  // namespace kelmora::terminal::rich_output

namespace kelmora::terminal::rich_output {

// The process's one renderer, registered as a singleton at start-up: every pane's
// diagrams share its cache.
struct DiagramRendererModel {
  std::shared_ptr<DiagramRenderer> renderer;
};

}  // namespace kelmora::terminal::rich_output
