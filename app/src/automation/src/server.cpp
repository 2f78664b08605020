/*
 * Binds a loopback port and answers the JSON lines it reads there, with coroutines on one
 * io_context thread. accept_loop spawns a serve for each connection, which checks the peer's user,
 * the form of the line and the token before reply_to sees a command. Pane commands go through
 * on_ui, which posts a job to the UI thread and waits on a timer that the reply cancels. Those
 * jobs share an IoLink with the server, through which the destructor cuts them off before it stops
 * the io_context and joins the thread. start_automation_server sets this up from the environment
 * and writes a generated token to its file after the bind.
 */
#include "automation/server.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "automation/peer_check.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/files.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/paths.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/thread.hpp"
#include "kelmora_common/utf8.hpp"

namespace kelmora::automation {

namespace core = pembraui_core::core;
using asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr std::string_view kServerLog = "kelmora::automation";

// Tokens are compared without an early exit, so the time taken says nothing of a prefix.
bool same_token(std::string_view a, std::string_view b) {
  // A difference in length is recorded up front, since the loop alone would miss it: for "ab"
  // against "abc" both compared bytes match, and only this 1 makes the result false.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Bits are only ever added to diff, so a later match cannot undo an earlier mismatch. Past the
    // end of b the byte is compared with 0, which keeps the index in range.
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

bool carries_token(std::string_view line, const std::string& token) {
  const auto parsed = kelmora_common::parse_json_limited(line);
  if (!parsed || !parsed->is_object()) return false;
  const json& request = *parsed;
  const auto it = request.find("token");
  return it != request.end() && it->is_string() && same_token(it->get<std::string>(), token);
}

// Any Unicode white space, so a line of no-break or ideographic spaces is skipped too.
bool blank(std::string_view line) {
  return kelmora_common::trim_unicode_white_space(line).empty();
}

// Every request of ours is one JSON object; anything else (an HTTP request line or header,
// a stray array) means the other end does not speak this protocol.
bool is_json_object(std::string_view line) {
  const auto parsed = kelmora_common::parse_json_limited(line);
  return parsed && parsed->is_object();
}

std::optional<std::string> take_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied before the variable is removed, because getenv's pointer refers to the environment
  // itself. A variable that is set but empty comes back as an empty string, not as none.
  std::string text(value);
  ::unsetenv(name);
  return text;
}

// 32 bytes from the system's random source, as hex.
kelmora_common::Result<std::string> random_token() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `filled` until all 32 are there.
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kelmora_common::fail("make an automation token", std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first, two digits a byte: 0xaf becomes "af", and the whole token is 64 characters.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

kelmora_common::Result<void> write_token_file(const std::filesystem::path& path,
                                              const std::string& token) {
  const auto dir = path.parent_path();
  // The folder is made and restricted before the token is written, so the file never appears in a
  // folder that others can still list.
  if (auto made = kelmora_common::create_dirs(dir, 0700); !made) return made;
  // A folder that was there already may be open to others: only we may list it.
  if (::chmod(dir.c_str(), 0700) != 0) {
    return kelmora_common::fail("restrict " + dir.string(), std::strerror(errno));
  }
  return kelmora_common::write_file_atomically(path, token + "\n", 0600);
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checked after the one '+' is gone, so "+8080" passes while "+" and "++80" are refused.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be the end of the text, which refuses "80x". A number too large for unsigned
  // fails through ec, and 65536 fails the range check.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Lets UI-thread jobs hand their replies back only while the io_context still runs.
struct IoLink {
  std::mutex mutex;
  // Null once the server is shutting down. Read and cleared under the mutex, so a job that sees it
  // set can post before the destructor goes on.
  asio::io_context* io = nullptr;
};

struct AutomationServer::State {
  ServerOptions options;
  UiPoster post_to_ui;
  PaneLocator locate;
  // Declared before the acceptor, which is built on it and must be destroyed first. The hint of 1
  // tells asio that a single thread runs it, so the coroutines need no locks among themselves.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::shared_ptr<IoLink> link = std::make_shared<IoLink>();
  std::thread thread;
  std::optional<std::filesystem::path> token_file;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<json> reply_to(std::string_view line, bool& quit);
  asio::awaitable<json> on_ui(std::function<json(core::AppContext&)> job);
  bool peer_is_own_user(const tcp::socket& socket) const;
};

// The reply slot of one UI job: the job posts its reply here and cancels the timer.
struct UiWait {
  explicit UiWait(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  std::optional<json> reply;
};

// Runs a job on the UI thread and suspends the calling coroutine until its reply or the time-out.
// The timer serves as the wake-up signal. The posted handler runs on the server's thread, which is
// busy here until the co_await suspends, so the cancel cannot come before the wait has begun.
asio::awaitable<json> AutomationServer::State::on_ui(std::function<json(core::AppContext&)> job) {
  auto wait = std::make_shared<UiWait>(io);
  wait->timer.expires_after(options.ui_timeout);
  std::weak_ptr<UiWait> weak = wait;
  const bool posted = post_to_ui([job = std::move(job), weak, link = link](core::AppContext& cx) {
    // Run before the lock is taken, so a long job does not hold up the destructor, which needs the
    // same mutex.
    json reply = job(cx);
    std::lock_guard lock(link->mutex);
    if (link->io == nullptr) return;
    asio::post(*link->io, [weak, reply = std::move(reply)]() mutable {
      // After a time-out the waiting coroutine has dropped its UiWait, and the late reply is
      // discarded here. The job itself has still run, so a command reported as timed out may have
      // taken effect.
      auto wait = weak.lock();
      if (!wait) return;
      wait->reply = std::move(reply);
      wait->timer.cancel();
    });
  });
  if (!posted) co_return error_reply("send: sending into a closed channel");
  asio::error_code ec;
  co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The reply is what counts, not ec: one that arrived just as the timer expired is still
  // returned.
  if (wait->reply) co_return std::move(*wait->reply);
  co_return error_reply("the UI thread did not answer in time");
}

asio::awaitable<json> AutomationServer::State::reply_to(std::string_view line, bool& quit) {
  ParsedCommand parsed = parse_command(line);
  // Parse errors, ping and index_status are already answered by parse_command and never cross to
  // the UI thread.
  if (std::holds_alternative<json>(parsed)) co_return std::get<json>(parsed);
  if (std::holds_alternative<QuitCommand>(parsed)) {
    quit = true;
    co_return json{{"ok", true}, {"quit", true}};
  }
  // Named before the co_await: g++ 12 destroys temporaries of an awaited call twice.
  const auto command = std::make_shared<const PaneCommand>(std::get<PaneCommand>(parsed));
  // The job owns its share of the command and a copy of the locator instead of using `this`,
  // because it may run after this coroutine has timed out or the server is gone.
  std::function<json(core::AppContext&)> job = [command, locate = locate](core::AppContext& cx) {
    return run_pane_command(*command, cx, locate);
  };
  json reply = co_await on_ui(std::move(job));
  // The second half of the probe, the search for context, is done here on the server's thread, so
  // the UI thread only had to supply the pane's folder.
  if (command->cmd == "context_probe") reply = context_probe_reply(*command, reply);
  co_return reply;
}

bool AutomationServer::State::peer_is_own_user(const tcp::socket& socket) const {
  asio::error_code ec_local, ec_remote;
  const auto local = socket.local_endpoint(ec_local);
  const auto remote = socket.remote_endpoint(ec_remote);
  if (ec_local || ec_remote || !remote.address().is_v4()) return false;
  // Seen from the client: its local end is our remote one. With a client on port 50000 and the
  // server on 7000, the row wanted has local 50000 and remote 7000; the swapped row is our own
  // accepted socket and would always name us.
  const auto uid = loopback_peer_uid({remote.address().to_v4().to_uint(), remote.port()},
                                     {local.address().to_v4().to_uint(), local.port()});
  // A peer that no table lists is refused like a stranger.
  return uid && *uid == ::getuid();
}

asio::awaitable<void> AutomationServer::State::serve(tcp::socket socket) {
  if (!peer_is_own_user(socket)) {
    kelmora_common::log_warn(kServerLog,
                             "[automation] refused a connection that is not our own user's");
    co_return;
  }
  // Closes the connection once it has been silent for the read time-out.
  auto idle = std::make_shared<asio::steady_timer>(io);
  auto open = std::make_shared<bool>(true);
  // Captures nothing and takes everything as parameters: those are copied into the coroutine's
  // frame, whereas captures would live in this lambda object, which can be gone while the watcher
  // is still suspended.
  auto watch = [](std::shared_ptr<asio::steady_timer> idle, std::shared_ptr<bool> open,
                  tcp::socket& socket) -> asio::awaitable<void> {
    while (*open) {
      asio::error_code ec;
      co_await idle->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // The wait also ends when expires_after moves the deadline, so the expiry is looked at
      // again. With two minutes allowed, a line at 50 s moves the deadline to 170 s; the watcher
      // wakes at 50 s, finds it in the future and waits anew.
      if (*open && idle->expiry() <= asio::steady_timer::clock_type::now()) {
        kelmora_common::log_info(kServerLog, "[automation] connection ended: read time-out");
        // Closing makes the read pending in serve fail with operation_aborted, and serve then
        // leaves its loop and cleans up.
        socket.close(ec);
        co_return;
      }
    }
  };
  idle->expires_after(options.read_timeout);
  asio::co_spawn(io, watch(idle, open, socket), asio::detached);

  // Without a token in the options, the check of the peer's user is the only gate.
  bool authorised = !options.token.has_value();
  std::string buffer;
  for (;;) {
    asio::error_code ec;
    // The extra byte is for the newline, so a line of exactly kMaxLineBytes still fits. A full
    // buffer without a newline gives not_found.
    const std::size_t n =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer, kMaxLineBytes + 1),
                                        '\n', asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::not_found) {
      // A line past the cap is answered once; the rest of it is never read.
      auto text =
          error_reply(fmt::format("line longer than {} bytes", kMaxLineBytes)).dump() + "\n";
      co_await asio::async_write(socket, asio::buffer(text),
                                 asio::redirect_error(asio::use_awaitable, ec));
      kelmora_common::log_warn(kServerLog, "[automation] connection ended: line too long");
      break;
    }
    if (ec) {
      // A client that hangs up and a close by the watcher are ordinary ends and go unlogged. An
      // unfinished last line is dropped.
      if (ec != asio::error::eof && ec != asio::error::operation_aborted) {
        kelmora_common::log_warn(kServerLog, "[automation] connection ended: {}", ec.message());
      }
      break;
    }
    // Only a complete line moves the deadline, a blank one included; the bytes of an unfinished
    // line do not.
    idle->expires_after(options.read_timeout);
    // n counts the newline, and the buffer may already hold the start of later lines, so exactly n
    // bytes are removed. For "{}\r\n", n is 4 and the line is "{}" once the '\r' is dropped.
    std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (blank(line)) continue;
    if (!is_json_object(line)) {
      // Not an object, so the reply is the parse error or "unknown cmd: None".
      const std::string text = std::get<json>(parse_command(line)).dump() + "\n";
      co_await asio::async_write(socket, asio::buffer(text),
                                 asio::redirect_error(asio::use_awaitable, ec));
      kelmora_common::log_warn(kServerLog,
                               "[automation] connection ended: a line that is not a command");
      break;
    }
    // Once a line has carried the token, the connection stays authorised and later lines need not
    // repeat it. That first line is then run as a command too.
    if (!authorised) {
      if (!carries_token(line, *options.token)) {
        kelmora_common::log_warn(kServerLog,
                                 "[automation] connection ended: first line lacks the token");
        auto text = error_reply("token required").dump() + "\n";
        co_await asio::async_write(socket, asio::buffer(text),
                                   asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      authorised = true;
    }
    bool quit = false;
    // Awaited before the next line is read, so replies on one connection come in the order of its
    // requests.
    const json reply = co_await reply_to(line, quit);
    const std::string text = reply.dump() + "\n";
    // Written before a quit is passed on, so the client has its answer before the application
    // begins to close.
    co_await asio::async_write(socket, asio::buffer(text),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      kelmora_common::log_warn(kServerLog, "[automation] connection ended: {}", ec.message());
      break;
    }
    if (quit) {
      // The normal end: windows close, queued writes are flushed, the process exits.
      kelmora_common::log_info(kServerLog, "[automation] quit requested");
      (void)post_to_ui([](core::AppContext& cx) { cx.request_quit(1, std::nullopt); });
    }
  }
  *open = false;
  // The watcher may resume after this coroutine and its socket are gone. The flag, false by now,
  // keeps it off the socket, and the cancel wakes it so that it ends at once instead of at the
  // deadline.
  idle->cancel();
  asio::error_code ignored;
  socket.close(ignored);
}

asio::awaitable<void> AutomationServer::State::accept_loop() {
  for (;;) {
    asio::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    // Detached, so the loop returns to accepting while this connection is served.
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

kelmora_common::Result<std::unique_ptr<AutomationServer>> AutomationServer::start(
    ServerOptions options, UiPoster post_to_ui, PaneLocator locate) {
  // On the heap from the start, since the coroutines and the thread keep its address while the
  // unique_ptr moves into the server.
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->post_to_ui = std::move(post_to_ui);
  state->locate = std::move(locate);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state->options.port);
  asio::error_code ec;
  if (state->acceptor.open(endpoint.protocol(), ec); ec) {
    return kelmora_common::fail("open automation socket", ec.message());
  }
  // Has to come before the bind to have effect. It lets a restarted server take the same port
  // while old connections linger in TIME_WAIT; if it cannot be set, the bind decides.
  state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (state->acceptor.bind(endpoint, ec); ec) {
    return std::unexpected(kelmora_common::Error(
        fmt::format("bind 127.0.0.1:{} failed: {}", state->options.port, ec.message())));
  }
  if (state->acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return kelmora_common::fail(fmt::format("listen on 127.0.0.1:{}", state->options.port),
                                ec.message());
  }
  state->link->io = &state->io;
  // Queued before the thread starts, because run() returns at once when the io_context has no
  // work.
  asio::co_spawn(state->io, state->accept_loop(), asio::detached);
  auto* raw = state.get();
  state->thread = kelmora_common::spawn_thread(
      "kelmora-automation", [raw] { raw->io.run(); }, "spawn automation server");
  return std::unique_ptr<AutomationServer>(new AutomationServer(std::move(state)));
}

AutomationServer::AutomationServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters: the link is cleared first so no UI job posts any more, then the io_context is
// stopped, and the join makes sure nothing uses the state when it is freed. Connections still open
// are dropped without a reply.
AutomationServer::~AutomationServer() {
  {
    std::lock_guard lock(state_->link->mutex);
    state_->link->io = nullptr;
  }
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->token_file) {
    std::error_code ignored;
    std::filesystem::remove(*state_->token_file, ignored);
  }
}

// To be given only a file this server wrote, since the destructor deletes it.
void AutomationServer::own_token_file(std::filesystem::path path) {
  state_->token_file = std::move(path);
}

std::uint16_t AutomationServer::port() const {
  asio::error_code ec;
  // Asked of the socket, because options.port stays 0 when the system chose the port.
  return state_->acceptor.local_endpoint(ec).port();
}

AutomationEnvironment take_automation_environment() {
  AutomationEnvironment environment;
  environment.port = take_variable(kPortVariable);
  environment.token = take_variable(kTokenVariable);
  environment.read_timeout = take_variable(kReadTimeoutVariable);
  return environment;
}

std::filesystem::path automation_token_path(std::uint16_t port) {
  // The port in the name keeps instances on different ports apart: port 7000 has "7000.token".
  return kelmora_common::paths::runtime_dir() / "automation" / fmt::format("{}.token", port);
}

std::unique_ptr<AutomationServer> start_automation_server(
    core::AppContext& cx, PaneLocator locate, const AutomationEnvironment& environment) {
  if (!environment.port) return nullptr;
  // A value that is not a port leaves the port closed without a word.
  const auto port = parse_port(*environment.port);
  if (!port) return nullptr;
  ServerOptions options;
  options.port = *port;
  // The port never runs a command for a peer that cannot show the token: without one
  // given, a random token is made and left where only our user can read it.
  const bool made_token = !environment.token || environment.token->empty();
  // A token variable that is set but empty counts as not given, so an empty string is never
  // accepted as the secret.
  if (made_token) {
    auto token = random_token();
    if (!token) {
      kelmora_common::log_error(kServerLog, "[automation] {}", token.error().message());
      return nullptr;
    }
    options.token = std::move(*token);
  } else {
    options.token = *environment.token;
  }
  if (environment.read_timeout) {
    unsigned long long ms = 0;
    const std::string_view value(*environment.read_timeout);
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // Anything but a whole positive number leaves the default: "1500" gives a second and a half,
    // while "5s" and "0" are ignored.
    if (ec == std::errc() && end == value.data() + value.size() && ms > 0) {
      options.read_timeout = std::chrono::milliseconds(ms);
    }
  }
  // Copied now, because the options are moved into the server before the token file is written.
  const std::string token = *options.token;
  UiPoster post = [dispatcher = cx.shared_dispatcher(),
                   weak = cx.weak_app()](std::function<void(core::AppContext&)> job) {
    return dispatcher->dispatch([weak, job = std::move(job)] {
      auto app = weak.lock();
      // With the application gone the job is dropped unrun, and a connection waiting for it gets
      // the time-out reply.
      if (!app) return;
      app->update([&](core::AppContext& cx) { job(cx); });
    });
  };
  auto server = AutomationServer::start(std::move(options), std::move(post), std::move(locate));
  if (!server) {
    kelmora_common::log_error(kServerLog, "[automation] {}", server.error().message());
    return nullptr;
  }
  // Only after the start, since the file is named by the bound port, which is not known earlier
  // when 0 was asked for.
  if (made_token) {
    const auto path = automation_token_path((*server)->port());
    if (auto written = write_token_file(path, token); !written) {
      kelmora_common::log_error(kServerLog, "[automation] write the token: {}; port closed",
                                written.error().message());
      // Leaving here destroys the server, which closes the port: no client could learn the token.
      return nullptr;
    }
    (*server)->own_token_file(path);
    kelmora_common::log_info(kServerLog, "[automation] no {} given; the port's token is in {}",
                             kTokenVariable, path.string());
  }
  // Said once the port can be used, its token file included.
  kelmora_common::log_info(kServerLog, "[automation] listening on 127.0.0.1:{}", (*server)->port());
  return std::move(*server);
}

}  // namespace kelmora::automation
