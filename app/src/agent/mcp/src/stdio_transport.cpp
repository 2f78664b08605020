/*
 * Runs an MCP server as a child process and exchanges JSON messages with it, one per line, over
 * its standard input and output. Outgoing messages pass from send() through a mailbox to
 * write_loop(); incoming bytes are cut into lines by read_loop(), parsed by take_line() and put in
 * the mailbox the client receives from. Both loops run on one strand, and close() hands the child
 * to a blocking job that waits for it or stops it. fail() keeps its reason before closing, so that
 * sends refused later can quote it.
 */
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/strict_json.hpp"
#include "transports.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

constexpr std::string_view kStdioTransportLog = "kelmora::agent::mcp::manager";
// What may wait unsent for a server to read.
constexpr std::size_t kMaxStdioQueuedBytes = std::size_t{16} << 20;

// Looks for an executable before any spawn, so a missing program gets its own error. A name with a
// slash is tested as it stands; others are tried in the PATH directories in order, or in /usr/bin
// and /bin when PATH is unset.
bool program_exists(const std::string& command) {
  if (command.empty()) return false;
  if (command.find('/') != std::string::npos) return ::access(command.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry means the current directory: "/a::/b" is searched as "/a", "." and "/b".
    if (dir.empty()) dir = ".";
    auto candidate = std::filesystem::path(dir) / command;
    // Directories can carry the execute bit too, so access() alone could take one for a program.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

class StdioTransport : public MailboxFedTransport,
                       public std::enable_shared_from_this<StdioTransport> {
 public:
  // Members are built in the order they are declared, and it matters here: strand_ comes before
  // the descriptors that use it, and both pipe ends are released from `child` before it is moved
  // into child_.
  StdioTransport(McpRuntime& runtime, std::string name, kelmora_common::Child child)
      : MailboxFedTransport(Mailbox<json>::create(runtime, kIncomingCapacity)),
        runtime_(runtime),
        name_(std::move(name)),
        strand_(asio::make_strand(runtime.executor())),
        in_(strand_, child.stdin_pipe().release()),
        out_(strand_, child.stdout_pipe().release()),
        child_(std::move(child)),
        dropped_(std::make_shared<DroppedNotifications>(name_)),
        outgoing_(Mailbox<std::string>::create(runtime)) {}

  // When this is the first close(), the weak pointer taken there can no longer be locked, so the
  // posted handler does nothing and the descriptors close with their members.
  ~StdioTransport() override { close(); }

  void start() {
    auto self = shared_from_this();
    asio::co_spawn(
        strand_, [self] { return self->write_loop(); }, asio::detached);
    asio::co_spawn(
        strand_, [self] { return self->read_loop(); }, asio::detached);
  }

  asio::awaitable<RpcResult<void>> send(json message, Deadline) override {
    // Compact output escapes line feeds inside strings, so the one added here is the only one in
    // the line. Invalid UTF-8 is replaced instead of throwing.
    std::string line = message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // Kept because the line is moved away below. The size is added first and compared after, so
    // concurrent sends count each other: with 16,777,000 bytes waiting, a line of 300 makes
    // 16,777,300, over the limit of 16,777,216, and is refused.
    const std::size_t size = line.size();
    // A server that never reads its input must not make our replies pile up.
    if (queued_bytes_.fetch_add(size) + size > kMaxStdioQueuedBytes) {
      queued_bytes_ -= size;
      fail(fmt::format("does not read its input ({} MiB of messages waiting)",
                       kMaxStdioQueuedBytes >> 20));
      co_return std::unexpected(RpcError{closed_reason()});
    }
    if (outgoing_->try_push(std::move(line)) != Mailbox<std::string>::Push::Ok) {
      // The mailbox did not take the line, so write_loop() will never subtract its bytes.
      queued_bytes_ -= size;
      co_return std::unexpected(RpcError{closed_reason()});
    }
    co_return RpcResult<void>{};
  }

  void close() override {
    if (!begin_close()) return;
    outgoing_->close();
    std::optional<kelmora_common::Child> child;
    {
      std::lock_guard lock(child_mutex_);
      // Taking the child out under the lock makes the job below its owner, so the transport may go
      // before the child has exited.
      child.swap(child_);
    }
    // The descriptors belong to the strand; the child is given a moment to leave on
    // its own once its input is closed, then its process group is stopped.
    asio::post(strand_, [this_in = &in_, this_out = &out_, keep = weak_from_this()] {
      // The raw pointers are used only once this lock succeeds, which keeps the descriptors alive
      // for both closes.
      if (auto self = keep.lock()) {
        std::error_code ec;
        this_in->close(ec);
        this_out->close(ec);
      }
    });
    if (child) {
      runtime_.post_blocking([child = std::move(*child), name = name_]() mutable {
        pollfd p{child.pidfd(), POLLIN, 0};
        // A pidfd turns readable when its process exits, so a child that leaves by itself ends the
        // wait early; otherwise it lasts 300 ms.
        if (child.pidfd() >= 0) ::poll(&p, 1, 300);
        auto status = child.try_wait();
        if (!status || !*status) status = child.kill_tree(std::chrono::milliseconds(500));
        if (status && *status) {
          kelmora_common::log_debug(kStdioTransportLog, "[mcp] '{}' exited with status {}", name,
                                    (**status).code);
        }
      });
    }
  }

 private:
  asio::awaitable<void> write_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto line = co_await outgoing_->recv();
      if (!line) break;
      std::error_code ec;
      co_await asio::async_write(in_, asio::buffer(*line),
                                 asio::redirect_error(asio::use_awaitable, ec));
      // Subtracted after the write, so a line still being written counts towards the limit.
      queued_bytes_ -= line->size();
      if (ec) break;
    }
    std::error_code ec;
    // Closing our end of the pipe lets the child see the end of its input.
    in_.close(ec);
  }

  asio::awaitable<void> read_loop() {
    std::weak_ptr<StdioTransport> weak = weak_from_this();
    // Kept apart from the transport, which may go while a message waits for room.
    const auto incoming = incoming_;
    const auto dropped = dropped_;
    std::string buffer;
    std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
    char chunk[65536];
    for (;;) {
      std::error_code ec;
      std::size_t n;
      {
        auto self = weak.lock();
        if (!self) co_return;
        n = co_await out_.async_read_some(asio::buffer(chunk),
                                          asio::redirect_error(asio::use_awaitable, ec));
      }
      // The end of the child's output arrives as an error code too, so an exit and a failed read
      // both lead to closing `incoming`.
      if (ec) break;
      buffer.append(chunk, n);
      std::size_t start = 0;
      bool open = true;
      // With "abc" left over and scanned at 3, the chunk "de\nf" is searched from offset 3 and
      // found at 5: "abcde" is the line, and "f" stays with scanned at 1.
      for (auto pos = buffer.find('\n', scanned); open && pos != std::string::npos;
           pos = buffer.find('\n', start)) {
        std::optional<json> message;
        {
          auto self = weak.lock();
          if (!self) co_return;
          message = self->take_line(std::string_view(buffer.data() + start, pos - start));
        }
        start = pos + 1;
        if (message) open = co_await deliver_incoming(*incoming, std::move(*message), *dropped);
      }
      if (!open) co_return;
      buffer.erase(0, start);
      scanned = buffer.size();
      // Whole lines are gone by now, so the limit applies to one unfinished line, not to a burst
      // of complete ones.
      if (buffer.size() > kMaxMessageBytes) {
        if (auto self = weak.lock()) {
          self->fail(fmt::format("sent a message longer than {} MiB without a line end",
                                 kMaxMessageBytes >> 20));
        }
        break;
      }
    }
    incoming->close();
  }

  // The message a line holds, if any.
  std::optional<json> take_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    auto message = kelmora_common::parse_json_limited(line);
    if (!message) {
      // Stray text on standard output is tolerated; a message we cannot read (one
      // nested too deep, say) would leave its request waiting for a time-out.
      auto first = line[line.find_first_not_of(" \t")];
      // "Listening" is only logged, while a cut-off "{"id":1" ends the session.
      if (first == '{' || first == '[') {
        fail("sent a message that cannot be read: " + message.error().message());
      } else {
        kelmora_common::log_debug(kStdioTransportLog, "[mcp] '{}' wrote a line that is not JSON",
                                  name_);
      }
      return std::nullopt;
    }
    return std::move(*message);
  }

  // Ends the session for good with `why` kept for the requests it fails.
  void fail(std::string why) {
    std::string reason = "server '" + name_ + "' " + why;
    // The reason must be kept before close() runs, or requests ended by it would find only the
    // general text.
    if (!failure_->set(reason)) return;
    kelmora_common::log_warn(kStdioTransportLog, "[mcp] {}; closing it", reason);
    close();
  }

  McpRuntime& runtime_;
  std::string name_;
  asio::strand<asio::any_io_executor> strand_;
  // Named from the child's side: we write to in_ and read from out_.
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  std::mutex child_mutex_;
  std::optional<kelmora_common::Child> child_;
  std::shared_ptr<DroppedNotifications> dropped_;
  std::shared_ptr<Mailbox<std::string>> outgoing_;
  // Bytes accepted by send() and not yet written; atomic because send() is not bound to the
  // strand.
  std::atomic<std::size_t> queued_bytes_{0};
};

}  // namespace

Result<std::shared_ptr<Transport>> start_stdio_transport(
    McpRuntime& runtime, const std::string& server_name, const StdioLaunch& launch,
    const std::vector<std::pair<std::string, std::string>>& env) {
  if (!program_exists(launch.command)) return std::unexpected(Error("program not found"));
  kelmora_common::SpawnOptions options;
  options.argv.push_back(launch.command);
  options.argv.insert(options.argv.end(), launch.args.begin(), launch.args.end());
  if (launch.working_dir) options.cwd = *launch.working_dir;
  for (const auto& [k, v] : env) options.env.emplace_back(k, v);
  options.in = kelmora_common::Stdio::Pipe;
  options.out = kelmora_common::Stdio::Pipe;
  options.err = kelmora_common::Stdio::Inherit;
  auto child = kelmora_common::spawn_process(options);
  if (!child) return std::unexpected(child.error());
  auto transport = std::make_shared<StdioTransport>(runtime, server_name, std::move(*child));
  // Cannot be done in the constructor, as shared_from_this() needs the finished shared_ptr.
  transport->start();
  return transport;
}

}  // namespace kelmora::agent::mcp
