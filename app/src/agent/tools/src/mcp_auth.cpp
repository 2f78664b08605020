/*
 * Signs in to an MCP server through the OAuth authorization-code flow with PKCE. tool_mcp_auth
 * opens a loopback listener, builds an authorization URL around its port and a fresh state and
 * verifier, and sends the browser there. wait_for_code then answers connections until one carries
 * a code with the same state, an error arrives or time runs out. The bridge exchanges the code,
 * stores the token and reinitialises the server. The listener must exist before the URL is built,
 * and the exchange must use the same redirect, client id and verifier.
 */
#include "mcp_auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include <fmt/core.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "handlers.hpp"
#include "kelmora/agent/context/form_coding.hpp"
#include "kelmora/agent/tools/services.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/url_coding.hpp"
#include "util.hpp"

namespace kelmora::agent::tools::detail {

using nlohmann::json;

namespace {

// Milliseconds that wait_for_code waits for the callback. It is atomic because it can be set while
// a sign-in runs on another thread.
std::atomic<std::int64_t> g_wait_ms{120'000};

// These 66 characters need no escaping in a URL, so the state goes into it as it is. The cut-off
// in random_text depends on this count.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr std::string_view kPage =
    "<html><body><h2>Authentication complete.</h2><p>You may close this tab and return to "
    "Kelmora.</p></body></html>";
constexpr std::string_view kFailedPage =
    "<html><body><h2>Authentication failed.</h2><p>Return to Kelmora and try again.</p>"
    "</body></html>";

std::string random_text(std::size_t length) {
  std::string out;
  while (out.size() < length) {
    unsigned char byte = 0;
    // A failed draw is repeated, so no character comes from an unfilled byte.
    if (RAND_bytes(&byte, 1) != 1) continue;
    // 198 = 3 * 66: bytes above it would favour the first characters.
    if (byte >= 198) continue;
    // Each character has exactly three bytes that lead to it: 0, 66 and 132 all give 'A'.
    out.push_back(kAlphabet[byte % kAlphabet.size()]);
  }
  return out;
}

// The S256 challenge: SHA-256 of the verifier in URL-safe base64 without padding. The
// authorization URL shows only this hash; the verifier itself is first used in the token exchange.
std::string challenge_of(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // 32 digest bytes need 4 * 11 = 44 characters. EVP_EncodeBlock also writes a closing NUL, which
  // lands on the string's own terminator. Dropping the one '=' leaves 43.
  std::string b64(4 * ((SHA256_DIGEST_LENGTH + 2) / 3), '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, SHA256_DIGEST_LENGTH);
  b64.resize(static_cast<std::size_t>(n));
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (b64.ends_with('=')) b64.pop_back();
  return b64;
}

// Owns a descriptor and closes it on every way out of the scope. Copying is deleted because two
// owners would close the same number twice.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

// Takes the parameters from the target of a request line: "GET /callback?code=a&state=b HTTP/1.1"
// gives code=a and state=b. A line without a space or a '?' gives an empty map.
std::map<std::string, std::string> query_params(std::string_view request_line) {
  std::map<std::string, std::string> params;
  auto first_space = request_line.find(' ');
  if (first_space == std::string_view::npos) return params;
  auto rest = request_line.substr(first_space + 1);
  auto target = rest.substr(0, rest.find(' '));
  auto q = target.find('?');
  if (q == std::string_view::npos) return params;
  auto query = target.substr(q + 1);
  std::size_t pos = 0;
  // The position may equal the size after a trailing '&'; that last, empty pair has no name and is
  // dropped.
  while (pos <= query.size()) {
    auto amp = query.find('&', pos);
    auto pair =
        query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    // Decoded to valid UTF-8: an error text goes on into the model's tool result.
    std::string value =
        eq == std::string_view::npos ? "" : context::form_decode(pair.substr(eq + 1));
    // emplace keeps the first value when a name is repeated.
    if (!name.empty()) params.emplace(std::move(name), std::move(value));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return params;
}

// Reads the request line and headers of one connection, with a time-out so a
// client that connects and says nothing cannot hold the sign-in.
std::string read_request_line(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string data;
  char buf[8192];
  while (data.size() < 65'536) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream, an error and the time-out all end the reading. Whatever arrived is still
    // used, and an empty line later yields no parameters, so the wait goes on.
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The headers are read up to the blank line although only the first line is used, since
    // closing a socket with unread input can reset the connection before the browser has the
    // reply.
    if (data.find("\r\n\r\n") != std::string::npos || data.find("\n\n") != std::string::npos) break;
  }
  auto end = data.find('\n');
  std::string line = data.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

kelmora_common::Result<std::string> wait_for_code(int listener, const std::string& state) {
  // The steady clock keeps the deadline unaffected by changes to the system time. It is fixed
  // here, so a new wait value applies to later sign-ins only.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_wait_ms.load());
  auto secs = g_wait_ms.load() / 1000;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::unexpected(kelmora_common::Error(fmt::format(
          "OAuth timeout: no browser callback received within {}s. Make sure you approved the "
          "authorization in the browser.",
          secs)));
    }
    pollfd pfd{listener, POLLIN, 0};
    // Waits in slices of at most 100 ms, or less near the deadline. A slice without a connection,
    // or one cut short by a signal, goes back to the deadline check.
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 100)));
    if (ready <= 0) continue;
    // accept4 does not pass on the listener's non-blocking flag, so reads on the connection block
    // up to their time-out.
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // The client may be gone between poll and accept, which is no reason to end the sign-in.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::unexpected(kelmora_common::Error("Listener accept error: " + errno_text(errno)));
    }
    Socket connection(conn);
    auto line = read_request_line(conn);
    auto params = query_params(line);
    // The page tells the user what the tool tells the model: a redirect of this sign-in
    // that carries an error did not sign in.
    const bool refused = !params.contains("code") && params.contains("error") &&
                         (!params.contains("state") || params["state"] == state);
    const std::string_view page = refused ? kFailedPage : kPage;
    // Content-Length counts the bytes of the page. MSG_NOSIGNAL makes a browser that has already
    // hung up a failed send instead of a SIGPIPE that could end the process.
    std::string reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        page.size(), page);
    (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (params.contains("code")) {
      // Only the redirect of this sign-in carries our state; anything else is ignored.
      if (params["state"] != state) {
        kelmora_common::log_warn(kLogTarget, "[mcp_auth] ignored a callback with a wrong state");
        continue;
      }
      return params["code"];
    }
    // A request with neither a code nor an error, such as one for a favicon, falls through and the
    // loop waits for the next connection.
    if (params.contains("error")) {
      if (params.contains("state") && params["state"] != state) continue;
      return std::unexpected(kelmora_common::Error(fmt::format(
          "OAuth error from server: {} — {}", params["error"], params["error_description"])));
    }
  }
}

bool is_http_url(std::string_view url) {
  auto lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

void set_mcp_auth_wait_for_testing(std::chrono::milliseconds wait) {
  g_wait_ms = wait.count();
}

ToolOutcome tool_mcp_auth(const json& args, const ToolServices& services) {
  auto server = arg_string(args, "server_name");
  if (!server) return missing_argument("server_name");
  auto auth_url = arg_string(args, "auth_url");
  if (!auth_url) return missing_argument("auth_url");
  auto token_url = arg_string(args, "token_url");
  if (!token_url) return missing_argument("token_url");
  std::string client_id = arg_string(args, "client_id").value_or("kelmora");
  std::string scope = arg_string(args, "scope").value_or("");
  if (!is_http_url(*auth_url) || !is_http_url(*token_url)) {
    return ToolOutcome::error("mcp_auth: auth_url and token_url must be http or https URLs");
  }
  const auto& bridge = services.mcp;
  if (!bridge) return ToolOutcome::error("mcp_auth: MCP not initialized");

  std::string verifier = random_text(43);
  std::string state = random_text(32);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return ToolOutcome::error("mcp_auth: could not bind callback listener: " + errno_text(errno));
  // From here on each return closes the listener.
  Socket listener(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back for the redirect URI.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    return ToolOutcome::error("mcp_auth: could not bind callback listener: " + errno_text(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return ToolOutcome::error("mcp_auth: could not get local port: " + errno_text(errno));
  }
  std::string redirect = fmt::format("http://127.0.0.1:{}/callback", ntohs(addr.sin_port));
  // An authorization URL that already has a query is extended with '&', so its own parameters are
  // kept.
  std::string url = fmt::format(
      "{}{}response_type=code&client_id={}&redirect_uri={}&code_challenge={}&code_challenge_method="
      "S256&state={}",
      *auth_url, auth_url->find('?') == std::string::npos ? "?" : "&",
      kelmora_common::percent_encode(client_id), kelmora_common::percent_encode(redirect),
      challenge_of(verifier), state);
  if (!scope.empty()) url += "&scope=" + kelmora_common::percent_encode(scope);
  kelmora_common::log_info(kLogTarget, "[mcp_auth] opening browser for {}", *server);
  // The socket is already listening, so a redirect that comes back before wait_for_code starts is
  // held in the backlog.
  if (services.url_opener) services.url_opener->open(url);

  auto code = wait_for_code(fd, state);
  if (!code)
    return ToolOutcome::error("mcp_auth: OAuth callback failed: " + code.error().message());
  auto token = bridge->exchange_code(*token_url, *code, verifier, redirect, client_id);
  if (!token)
    return ToolOutcome::error("mcp_auth: token exchange failed: " + token.error().message());
  auto stored = bridge->save_token(*server, *token);
  if (!stored)
    return ToolOutcome::error("mcp_auth: token storage failed: " + stored.error().message());
  // Reached only after both the exchange and the storage have succeeded.
  bridge->reinit_server(*server);
  // The token stays out of the conversation: the model learns only whether one came.
  bool has_access =
      token->is_object() && token->contains("access_token") && (*token)["access_token"].is_string();
  return ToolOutcome::ok(fmt::format(
      "MCP authentication succeeded for '{}'.\nToken stored at: {}\nAccess token: {}\nYou can now "
      "use tools from this MCP server.",
      *server, *stored, has_access ? "received (not shown)" : "(none)"));
}

}  // namespace kelmora::agent::tools::detail
