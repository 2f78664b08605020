/*
 * Turns diagram source into SVG files by running an external renderer on one background thread,
 * started on demand. state() answers from the cache, or queues the source and reports it pending;
 * the worker stores the outcome under the same key, where a later call finds it. `mutex_` guards
 * the cache, the queue, the stop flag and the creation of the output folder, and is not held while
 * the renderer runs. The destructor joins the worker before it deletes the folder, so the path in
 * a ready state is good only while the DiagramRenderer lives.
 */
#include "kelmora/terminal/rich_output/diagrams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/thread.hpp"
#include "markdown_text.hpp"

namespace kelmora::terminal::rich_output {

namespace {

constexpr std::string_view kLog = "kelmora::terminal::rich_output::diagrams";

// The order of the steps is part of the hash: most of them read a value that was changed just
// above. The sums wrap, as unsigned arithmetic does.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

std::uint64_t siphash13_zero_key(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      // Shifting the bytes in, lowest first, gives the same word on a machine of either byte
      // order. The cast to unsigned char comes first, so that a byte from 0x80 up does not spread
      // its sign over the higher bits.
      m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    }
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word carries the low eight bits of the length on top and the 0 to 7 leftover bytes
  // below. With n = 11, eight bytes went through the loop, three fill bits 0 to 23, and 11 sits in
  // bits 56 to 63. This word is mixed in even when nothing is left over.
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t k = 0; whole + k < n; ++k) {
    b |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
  }
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// UTF-8 with every ill-formed piece (overlong forms and surrogates too) one U+FFFD: a
// lead byte with the continuation bytes that may still follow it counts as one piece.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(in[at]); };
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The continuation count and the range of the first continuation byte.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2, lo = 0xA0;
    } else if (lead == 0xED) {
      need = 2, hi = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      need = 2;
    } else if (lead == 0xF0) {
      need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, hi = 0x8F;
    }
    // `k` counts the bytes taken, the lead included. E2 82 41 takes E2 and 82, stops at 41, and
    // gives one U+FFFD and then "A". A byte that cannot lead has `need` 0 and is replaced alone,
    // so the outer loop moves on by at least one.
    std::size_t k = 1;
    while (need > 0 && k <= need && i + k < in.size() && byte(i + k) >= lo && byte(i + k) <= hi) {
      ++k;
      // The narrowed range holds for the first continuation byte only.
      lo = 0x80, hi = 0xBF;
    }
    if (need > 0 && k > need) {
      out.append(in.substr(i, k));
    } else {
      out += "\uFFFD";
    }
    i += k;
  }
  return out;
}

// The system's own words at the end of an error ("start /x: Exec format error").
std::string system_cause(const kelmora_common::Error& error) {
  const std::string& message = error.message();
  // The last ": " is the cut, since earlier ones may belong to the context put before the cause. A
  // message without one is returned whole.
  const std::size_t cut = message.rfind(": ");
  return cut == std::string::npos ? message : message.substr(cut + 2);
}

// `bytes` counts random bytes, two digits apiece: 8 gives 16 characters.
std::string random_hex(std::size_t bytes) {
  std::random_device device;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", device() & 0xFF);
  return out;
}

}  // namespace

// Hashes the source followed by one 0xFF, a byte that UTF-8 text never contains. The key serves
// both as the cache key and in the SVG's file name.
std::uint64_t diagram_key(std::string_view source) {
  std::string bytes(source);
  bytes.push_back(static_cast<char>(0xFF));
  return siphash13_zero_key(bytes);
}

// Reads width and height from the first viewBox in double quotes: viewBox="0 0 640 480" gives 640
// and 480.
std::optional<std::pair<float, float>> svg_view_box_size(std::string_view svg) {
  constexpr std::string_view kAttr = "viewBox=\"";
  const std::size_t at = svg.find(kAttr);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + kAttr.size();
  const std::size_t end = svg.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  // Any Unicode white space separates the numbers: one blank between pieces.
  const std::string value = collapse_white_space(svg.substr(begin, end - begin));
  std::vector<float> numbers;
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t j = value.find(' ', i);
    if (j == std::string::npos) j = value.size();
    const std::string piece = value.substr(i, j - i);
    char* stop = nullptr;
    // strtof sets errno on a range error but does not clear it on success.
    errno = 0;
    const float f = std::strtof(piece.c_str(), &stop);
    // A piece counts only if strtof used up all of it; others are skipped. "0,0,640,480" is a
    // single piece that stops at the first comma, so no number is found and the result is empty.
    if (stop == piece.c_str() + piece.size() && errno == 0) numbers.push_back(f);
    i = j + 1;
  }
  // Written as a negation, the test turns away NaN along with zero and negative sizes.
  if (numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
  return std::pair{numbers[2], numbers[3]};
}

DiagramRenderer::DiagramRenderer(DiagramRendererOptions options) : options_(std::move(options)) {}

// May block until a render that is already running has ended.
DiagramRenderer::~DiagramRenderer() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock, so the worker cannot test its condition, miss the change and
    // then sleep through the wake-up.
    stopping_ = true;
    // What still waits is never rendered: its count goes now.
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      --queued_or_running_;
      if (options_.in_flight) --*options_.in_flight;
    }
    queue_.clear();
  }
  wake_.notify_all();
  // The join has to come before the folder is removed, because the worker may still be writing an
  // SVG into it.
  if (worker_ && worker_->joinable()) worker_->join();
  if (dir_) {
    std::error_code ec;
    std::filesystem::remove_all(*dir_, ec);
  }
}

DiagramRenderState DiagramRenderer::state(std::string_view source) {
  const std::uint64_t key = diagram_key(source);
  std::unique_lock lock(mutex_);
  // Failures are cached too, so a source that failed is not rendered again by this object.
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  if (stopping_) return DiagramPending{};
  // A full queue takes nothing more now; the source is asked for again on a later
  // redraw, once the queue has room.
  if (queue_.size() >= options_.max_queued) return DiagramPending{};
  // The new thread blocks on the mutex held here until the job below is in the queue. If the start
  // throws, `worker_` stays empty and the next new source tries again.
  if (!worker_) {
    try {
      worker_.emplace([this] {
        kelmora_common::set_current_thread_name("kelmora-diagram-renderer");
        run_worker();
      });
    } catch (const std::system_error& error) {
      // The system refused a thread: this source fails, the program goes on.
      kelmora_common::log_warn(kLog, "[diagram] cannot start the renderer thread: {}",
                               error.what());
      DiagramFailed failed{std::string("start render thread: ") + error.what()};
      cache_.emplace(key, failed);
      return failed;
    }
  }
  // The pending entry keeps a second call for the same source from queueing it twice.
  cache_.emplace(key, DiagramPending{});
  queue_.emplace_back(key, std::string(source));
  // Counted while the lock is held, so the worker cannot take the job and count it down first.
  ++queued_or_running_;
  if (options_.in_flight) ++*options_.in_flight;
  lock.unlock();
  wake_.notify_one();
  return DiagramPending{};
}

void DiagramRenderer::run_worker() {
  while (true) {
    std::pair<std::uint64_t, std::string> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The destructor clears the queue in the same locked step that sets the flag, so an empty
      // queue here means stop.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock: a render can last up to the timeout, and state() has to go on
    // answering meanwhile.
    finish(job.first, render(job.second, job.first));
  }
}

void DiagramRenderer::finish(std::uint64_t key, DiagramRenderState result) {
  {
    std::lock_guard lock(mutex_);
    cache_[key] = std::move(result);
  }
  // The counts fall after the result is stored, so whoever sees them drop can already find it
  // through state().
  --queued_or_running_;
  if (options_.in_flight) --*options_.in_flight;
}

// The program set in the options wins, then the environment variable if it is valid UTF-8, then a
// file beside the running executable. Whether the file exists is checked in render().
std::optional<std::filesystem::path> DiagramRenderer::renderer_path(std::string& failure) const {
  if (options_.program) return options_.program;
  if (const char* env = std::getenv("KELMORA_MERMAID_BIN")) {
    const std::string value(env);
    if (valid_utf8(value) == value) return std::filesystem::path(value);
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) {
    failure = "diagram renderer not found";
    return std::nullopt;
  }
  return self.parent_path() / "kelmora-mermaid";
}

// Locks `mutex_` itself, so the caller must not hold it. The folder is made once, for the first
// SVG; after a failure `dir_` stays empty and the next render tries again.
std::optional<std::filesystem::path> DiagramRenderer::private_dir(std::string& failure) {
  std::lock_guard lock(mutex_);
  if (dir_) return dir_;
  std::filesystem::path parent;
  if (options_.cache_parent) {
    parent = *options_.cache_parent;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
             runtime && *runtime == '/' && std::filesystem::is_directory(runtime)) {
    parent = runtime;
  } else {
    std::error_code ec;
    parent = std::filesystem::temp_directory_path(ec);
    if (ec) parent = "/tmp";
  }
  // mkdtemp makes the folder 0700 under a name nobody can guess ahead.
  std::string pattern = (parent / "kelmora-diagrams-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern is a mutable string and
  // is read back as the path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure = "write svg: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  dir_ = std::filesystem::path(pattern);
  return dir_;
}

DiagramRenderState DiagramRenderer::render(const std::string& source, std::uint64_t key) {
  std::string failure;
  const auto program = renderer_path(failure);
  if (!program) return DiagramFailed{failure};
  std::error_code ec;
  const auto status = std::filesystem::status(*program, ec);
  if (ec || !std::filesystem::exists(status))
    return DiagramFailed{"diagram renderer not installed"};
  kelmora_common::SpawnOptions spawn;
  spawn.argv = {program->string()};
  spawn.in = kelmora_common::Stdio::Pipe;
  spawn.out = kelmora_common::Stdio::Pipe;
  spawn.err = kelmora_common::Stdio::Pipe;
  spawn.new_process_group = true;
  auto child = kelmora_common::spawn_process(spawn);
  if (!child) return DiagramFailed{"start renderer: " + system_cause(child.error())};
  auto ran = kelmora_common::collect_process(*child, spawn.argv[0], source, options_.timeout);
  if (!ran) return DiagramFailed{"renderer: " + system_cause(ran.error())};
  if (ran->timed_out) {
    kelmora_common::log_warn(kLog, "[diagram] renderer stopped after {} ms",
                             options_.timeout.count());
    // The limit is shown in seconds: 1500 ms reads "1.5 s".
    return DiagramFailed{fmt::format("renderer timed out after {:g} s",
                                     static_cast<double>(options_.timeout.count()) / 1000.0)};
  }
  // A successful exit without output is a failure as well. The renderer's error output, made valid
  // and trimmed, becomes the message if anything is left of it.
  if (!ran->status.success() || ran->out.empty()) {
    const std::string err(trim_unicode_space(valid_utf8(ran->err)));
    return DiagramFailed{err.empty() ? std::string("render failed") : err};
  }
  // The cleaned copy serves only to find the size; the file gets the renderer's own bytes. Without
  // a usable viewBox the size is 400 by 300.
  const auto size = svg_view_box_size(valid_utf8(ran->out)).value_or(std::pair{400.0f, 300.0f});
  const auto dir = private_dir(failure);
  if (!dir) return DiagramFailed{failure};
  const std::filesystem::path file = *dir / fmt::format("{:016x}-{}.svg", key, random_hex(8));
  // O_EXCL makes the open fail on an existing name instead of reusing it, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return DiagramFailed{"write svg: " + std::string(std::strerror(errno))};
  std::size_t written = 0;
  // write may take just part of the data or be interrupted by a signal, so the loop goes on from
  // the bytes already taken.
  while (written < ran->out.size()) {
    const ssize_t n = ::write(fd, ran->out.data() + written, ran->out.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      return DiagramFailed{"write svg: " + std::string(std::strerror(err))};
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so the SVG counts as ready after that
  // succeeds.
  if (::close(fd) != 0) return DiagramFailed{"write svg: " + std::string(std::strerror(errno))};
  return DiagramReady{file, size.first, size.second};
}

}  // namespace kelmora::terminal::rich_output
