/*
 * Signs a user in to a remote server with OAuth's authorization-code flow and PKCE, and later
 * renews the token it got. Discovery yields the endpoints; the flow then binds a loopback
 * listener, obtains a client id, sends the browser off, waits for the callback and trades the code
 * for a token record. That record is the server's JSON with the token endpoint and an absolute
 * expiry added, which the refresh step reads later. Verifier, state and redirect URI are made once
 * per sign-in and must stay the same from the authorization URL to the exchange. Network steps are
 * coroutines, and failures come back as Result errors rather than exceptions.
 */
#include "oauth.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>

#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

#include "content_text.hpp"
#include "http.hpp"
#include "kelmora/agent/mcp/manager.hpp"
#include "kelmora/agent/mcp/token_store.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/process.hpp"
#include "kelmora_common/strict_json.hpp"
#include "kelmora_common/url_coding.hpp"
#include "kelmora_common/utf8.hpp"
#include "url.hpp"

namespace kelmora::agent::mcp {
namespace {

using kelmora_common::Error;
using kelmora_common::Result;
using nlohmann::json;

constexpr std::string_view kOauthLog = "kelmora::agent::mcp::oauth";
// 26 + 26 + 10 + 4 = 66 characters, none of which needs percent-encoding in a URL.
// random_pkce_string's cut-off of 198 is tied to this length, so the two must change together.
constexpr std::string_view kPkceAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// Used when the metadata names no registration endpoint and when registration fails.
constexpr std::string_view kDefaultClientId = "kelmora";
// Must equal the leading text of the errors parse_oauth_meta makes: outermost_step finds them by
// prefix, and a differing text would let the full cause through to the caller.
constexpr std::string_view kInvalidMetadata = "invalid OAuth metadata response";

// Finds a key of `listed` given twice at the top of a document; keys the reader does not
// take, and keys of nested values, may repeat.
class RepeatedListedKey : public nlohmann::json_sax<json> {
 public:
  explicit RepeatedListedKey(std::initializer_list<std::string_view> listed) : listed_(listed) {}
  bool found() const { return found_; }

  // The value handlers return true only to keep the parse going; false would stop it and hide a
  // repeat further on.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Arrays count towards the depth as objects do, so in {"a":[{"a":1}]} the inner key is met at
  // depth 3 and is not taken for a repeat of the outer one.
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  // Depth 1 is the inside of the outermost object. The insert runs only for listed keys at that
  // depth and reports false on the second sighting, so {"client_id":"a","client_id":"b"} sets
  // found_ at the second key.
  bool key(string_t& key) override {
    if (depth_ == 1 && std::ranges::find(listed_, key) != listed_.end() &&
        !seen_.insert(key).second) {
      found_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Views, not copies: the listed names must outlive this object. The callers here pass string
  // literals.
  std::vector<std::string_view> listed_;
  std::set<std::string> seen_;
  int depth_ = 0;
  bool found_ = false;
};

// A reply read as one JSON object; a key the reader takes given twice makes it unreadable,
// since which of the two was meant is unknown.
std::optional<json> parse_object(std::string_view body,
                                 std::initializer_list<std::string_view> listed) {
  auto value = kelmora_common::parse_json_limited(body);
  if (!value || !value->is_object()) return std::nullopt;
  // A built JSON object holds each key once, so a repeat can be seen only in the text itself. This
  // second pass runs after the limited parse has accepted the body.
  RepeatedListedKey repeated(listed);
  json::sax_parse(body.begin(), body.end(), &repeated);
  if (repeated.found()) return std::nullopt;
  return std::move(*value);
}

// Base64 with the URL alphabet and no '=' padding. A 32-byte digest gives ten full groups, 40
// characters, and its last two bytes give 3 more: 43 in all.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Adding to i instead of subtracting from size keeps sizes 0 and 1 from wrapping round to a huge
  // unsigned bound.
  for (; i + 2 < size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left over fills two characters and two bytes fill three; the missing low bits are
  // zero.
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The sign-in reports a failed step by its name alone; why it failed (a transport's or a
// reader's words) goes to the debug log.
std::unexpected<Error> step_failed(std::string_view step, std::string_view cause) {
  kelmora_common::log_debug(kOauthLog, "[mcp oauth] {}: {}", step, cause);
  return std::unexpected(Error(std::string(step)));
}

// An error whose message begins with one of `steps` and a cause, reduced to the step.
Error outermost_step(const Error& error, std::initializer_list<std::string_view> steps) {
  const std::string& message = error.message();
  for (std::string_view step : steps) {
    // A message that is just the step has no cause to drop and falls through to be returned as it
    // is, as does one that begins with no listed step.
    if (message.size() > step.size() && message.starts_with(step) &&
        std::string_view(message).substr(step.size()).starts_with(": ")) {
      kelmora_common::log_debug(kOauthLog, "[mcp oauth] {}", message);
      return Error(std::string(step));
    }
  }
  return error;
}

HttpRequest get_request(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.total_timeout = mcp_timeouts().discovery;
  return request;
}

std::uint64_t unix_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A clock set before 1970 counts as 0, since a negative count cast to unsigned would look like
  // the far future.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A token reply read as JSON; "token exchange failed (<status>): <body>" for an error
// status. Only 2xx is success.
Result<json> read_token_reply(const HttpResponse& response) {
  if (!response.head.ok()) {
    return std::unexpected(Error(fmt::format("token exchange failed ({}): {}", response.head.status,
                                             utf8_prefix(response.body, 500))));
  }
  auto parsed = kelmora_common::parse_json_limited(response.body);
  if (!parsed) {
    return std::unexpected(Error("invalid token response JSON", parsed.error().message()));
  }
  json value = std::move(*parsed);
  // A null reply is let through because stamp_token_record turns it into an empty object; arrays,
  // strings and numbers are refused here.
  if (!value.is_object() && !value.is_null()) {
    return std::unexpected(Error("invalid token response JSON", "not a JSON object"));
  }
  return value;
}

// Serves both the code exchange and the refresh. The body must arrive already form-encoded, as
// nothing here escapes it.
HttpRequest token_request(const std::string& endpoint, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = std::move(body);
  request.total_timeout = mcp_timeouts().http_request;
  return request;
}

}  // namespace

std::optional<std::string> www_authenticate_param(std::string_view header, std::string_view name) {
  if (header.size() < 7 || !(header.starts_with("Bearer ") || header.starts_with("bearer "))) {
    return std::nullopt;
  }
  std::string_view rest = header.substr(7);
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = kelmora_common::trim_unicode_white_space(rest.substr(0, comma));
    // The '=' must follow the name directly, so that asking for `scope` does not match
    // `scope_hint=x`. The size test comes first because it makes the index valid.
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=') {
      std::string_view value = piece.substr(name.size() + 1);
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      return std::string(value);
    }
    // Tested after the piece has been tried, so the last parameter, which no comma follows, is
    // still looked at.
    if (comma == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(comma + 1);
  }
}

std::vector<std::string> authorization_server_metadata_urls(std::string_view issuer) {
  auto parsed = parse_url(issuer);
  // An issuer with no readable host has no origin to build on, so the suffix goes onto its text as
  // given.
  if (!parsed || parsed->host.empty()) {
    return {std::string(issuer) + "/.well-known/oauth-authorization-server"};
  }
  std::string_view path = parsed->path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string origin = url_origin(issuer);
  std::vector<std::string> urls;
  if (!path.empty())
    urls.push_back(origin + "/.well-known/oauth-authorization-server/" + std::string(path));
  urls.push_back(origin + "/.well-known/oauth-authorization-server");
  return urls;
}

Result<OAuthMeta> parse_oauth_meta(std::string_view body) {
  // These are the keys read below. A key newly read by this method belongs in the list too, or
  // giving it twice would go unnoticed.
  auto value = parse_object(body, {"authorization_endpoint", "token_endpoint", "scopes_supported",
                                   "registration_endpoint"});
  if (!value) {
    return std::unexpected(Error("invalid OAuth metadata response",
                                 "not a JSON object, or one that gives a key twice"));
  }
  OAuthMeta meta;
  auto auth = string_member(*value, "authorization_endpoint");
  auto token = string_member(*value, "token_endpoint");
  if (!auth || !token) {
    return std::unexpected(Error("invalid OAuth metadata response",
                                 "authorization_endpoint and token_endpoint must be strings"));
  }
  // The browser and the code go only to endpoints nobody on the way can read or change.
  for (const auto& endpoint : {*auth, *token}) {
    if (!is_secure_or_loopback(endpoint)) {
      return std::unexpected(Error("invalid OAuth metadata response",
                                   "endpoint " + endpoint + " is neither https nor loopback"));
    }
  }
  meta.authorization_endpoint = *auth;
  meta.token_endpoint = *token;
  // An absent list leaves the scopes empty, but a null one is refused as not being a list, unlike
  // registration_endpoint below, where null counts as absent.
  if (auto it = value->find("scopes_supported"); it != value->end()) {
    if (!it->is_array()) {
      return std::unexpected(
          Error("invalid OAuth metadata response", "scopes_supported must be a list"));
    }
    for (const auto& scope : *it) {
      if (!scope.is_string()) {
        return std::unexpected(
            Error("invalid OAuth metadata response", "scopes_supported must hold strings"));
      }
      meta.scopes_supported.push_back(scope.get<std::string>());
    }
  }
  if (auto it = value->find("registration_endpoint"); it != value->end() && !it->is_null()) {
    if (!it->is_string()) {
      return std::unexpected(
          Error("invalid OAuth metadata response", "registration_endpoint must be a string"));
    }
    meta.registration_endpoint = it->get<std::string>();
  }
  return meta;
}

// Goes from the server to its authorization server and from there to the metadata. Failures on the
// way only move the search on to the next source; the caller sees an error only from the final
// OpenID document.
asio::awaitable<Result<OAuthMeta>> discover_oauth_metadata(McpRuntime& runtime,
                                                           std::string server_url,
                                                           std::string www_authenticate) {
  // The challenge's own pointer to the resource metadata wins; the well-known path at the server's
  // origin stands in when there is none.
  std::string prm_url =
      www_authenticate_param(www_authenticate, "resource_metadata")
          .value_or(url_origin(server_url) + "/.well-known/oauth-protected-resource");
  // Stays the issuer if the resource metadata can't be fetched, can't be read or lists no usable
  // server.
  std::string issuer = url_origin(server_url);
  if (auto prm = co_await http_fetch(runtime, get_request(prm_url)); prm && prm->head.ok()) {
    if (auto value = parse_object(prm->body, {"authorization_servers"})) {
      auto servers = value->find("authorization_servers");
      // The list is taken whole or not at all: a single entry that is not a string leaves the
      // issuer at the server's origin, even if the first entry is fine.
      if (servers != value->end() && servers->is_array() && !servers->empty() &&
          std::ranges::all_of(*servers, [](const json& s) { return s.is_string(); })) {
        issuer = servers->front().get<std::string>();
      }
    }
  }
  kelmora_common::log_info(kOauthLog, "[mcp oauth] authorization server: {}", issuer);
  for (const auto& url : authorization_server_metadata_urls(issuer)) {
    auto reply = co_await http_fetch(runtime, get_request(url));
    if (!reply || !reply->head.ok()) continue;
    auto meta = parse_oauth_meta(reply->body);
    // A candidate that answers with something unreadable is passed over like one that does not
    // answer, so a catch-all page at the first URL does not end the search.
    if (!meta) continue;
    kelmora_common::log_info(kOauthLog, "[mcp oauth] authorization server metadata from {}", url);
    co_return meta;
  }
  // Here the suffix follows the issuer's whole text, path included, while the URLs above put the
  // well-known part directly after the origin.
  auto reply =
      co_await http_fetch(runtime, get_request(issuer + "/.well-known/openid-configuration"));
  if (!reply) {
    co_return step_failed("could not reach OAuth metadata endpoint", reply.error().message());
  }
  // The last resort takes whatever answers: some servers serve a valid document under
  // an error status.
  auto meta = parse_oauth_meta(reply->body);
  if (!meta) co_return std::unexpected(outermost_step(meta.error(), {kInvalidMetadata}));
  co_return meta;
}

// Draws 64 random bytes a round and maps the kept ones onto the alphabet. About 198 of 256 byte
// values are kept, some 49 a round, so 43 characters usually need one round but may take more.
std::string random_pkce_string(std::size_t length) {
  std::string out;
  out.reserve(length);
  unsigned char bytes[64];
  while (out.size() < length) {
    // Ends the process rather than going on with guessable bytes: both the PKCE verifier and the
    // state come from here.
    if (RAND_bytes(bytes, sizeof bytes) != 1) kelmora_common::fatal("no secure random source");
    for (unsigned char b : bytes) {
      // 198 = 3 * 66: values above would favour the first characters.
      if (b >= 198 || out.size() >= length) continue;
      out += kPkceAlphabet[b % kPkceAlphabet.size()];
    }
  }
  return out;
}

// Hashes the verifier's characters as they are sent, not some decoded form, because the server
// repeats the same sum over the text it receives. The result is 43 characters.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest, sizeof digest);
}

std::string build_authorization_url(const OAuthMeta& meta, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view challenge,
                                    std::string_view state, std::string_view scope) {
  std::string url = meta.authorization_endpoint;
  url += url.find('?') == std::string::npos ? "?" : "&";
  // The challenge goes in unencoded, since base64url holds no character that needs escaping; the
  // other values are encoded.
  url += "response_type=code&client_id=" + kelmora_common::percent_encode(client_id) +
         "&redirect_uri=" + kelmora_common::percent_encode(redirect_uri) +
         "&code_challenge=" + std::string(challenge) +
         "&code_challenge_method=S256&state=" + kelmora_common::percent_encode(state);
  if (!scope.empty()) url += "&scope=" + kelmora_common::percent_encode(scope);
  return url;
}

// Registers a public client, one with no secret: the auth method is "none", and the later exchange
// proves itself with the PKCE verifier. The redirect URI holds the listener's port, so the
// listener must be bound before this is called.
asio::awaitable<Result<std::string>> register_client(McpRuntime& runtime, std::string endpoint,
                                                     std::string redirect_uri) {
  json body = {{"client_name", "Kelmora"},
               {"grant_types", {"authorization_code"}},
               {"redirect_uris", {redirect_uri}},
               {"response_types", {"code"}},
               {"token_endpoint_auth_method", "none"}};
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(endpoint);
  request.headers = {"Content-Type: application/json"};
  request.body = body.dump();
  request.total_timeout = mcp_timeouts().discovery;
  auto reply = co_await http_fetch(runtime, std::move(request));
  if (!reply) {
    co_return step_failed("dynamic client registration request failed", reply.error().message());
  }
  if (!reply->head.ok()) {
    co_return std::unexpected(Error(fmt::format(
        "client registration failed ({}): {}", reply->head.status, utf8_prefix(reply->body, 500))));
  }
  auto value = parse_object(reply->body, {"client_id"});
  // An unreadable reply and one without a string client_id end in the same error below.
  auto client_id = value ? string_member(*value, "client_id") : std::nullopt;
  if (!client_id) co_return step_failed("invalid registration response", "no client_id");
  co_return *client_id;
}

void open_in_browser(const std::string& url) {
  auto parsed = parse_url(url);
  // xdg-open hands a URL to whatever program handles its scheme, and this URL begins with an
  // endpoint taken from a server's metadata, so only web schemes are let through.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    kelmora_common::log_warn(kOauthLog, "[mcp oauth] not opening a URL that is not http or https");
    return;
  }
  kelmora_common::SpawnOptions options;
  options.argv = {"xdg-open", url};
  options.in = kelmora_common::Stdio::Null;
  options.out = kelmora_common::Stdio::Null;
  options.err = kelmora_common::Stdio::Null;
  // Without a browser the sign-in still waits for its callback until the deadline.
  auto child = kelmora_common::spawn_process(options);
  if (!child) return;
  // Some xdg-open variants wait for the browser, and nothing here may wait with them (not
  // even the runtime's shutdown): reaped in the background whenever it ends.
  child->detach();
}

// Takes the query out of a request line: `GET /callback?code=a&state=b HTTP/1.1` gives code a and
// state b. A line with no target or no query gives empty parameters, which judge_callback reads as
// a request to ignore.
CallbackParams parse_callback_request_line(std::string_view line) {
  CallbackParams params;
  auto first = line.find_first_of(" \t");
  if (first == std::string_view::npos) return params;
  auto target_start = line.find_first_not_of(" \t", first);
  if (target_start == std::string_view::npos) return params;
  auto target_end = line.find_first_of(" \t", target_start);
  // If nothing follows the target, target_end is npos and the length is huge; substr cuts it to
  // the end of the line.
  std::string_view target = line.substr(target_start, target_end - target_start);
  auto q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view query = target.substr(q + 1);
  // The query ends at a second '?', should there be one.
  return parse_callback_query(query.substr(0, query.find('?')), true);
}

// The last of a repeated name wins, so code=a&code=b gives b; for error_description the flag
// decides whether the first one stays. `code=` gives a value that is present but empty, while a
// piece without '=' is skipped.
CallbackParams parse_callback_query(std::string_view query, bool first_description_wins) {
  CallbackParams params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 is 0, which would hand back the whole query and
    // loop for ever.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = piece.substr(0, eq);
    // Percent-decoding can yield any bytes; they are made valid UTF-8 because the values go into
    // error messages and the reply page.
    std::string value = kelmora_common::utf8_lossy(
        kelmora_common::percent_decode(piece.substr(eq + 1), kelmora_common::PlusMeans::Space));
    if (name == "code") params.code = value;
    if (name == "state") params.state = value;
    if (name == "error") params.error = value;
    if (name == "error_description" && !(first_description_wins && params.error_description)) {
      params.error_description = value;
    }
  }
  return params;
}

// Three outcomes: nullopt means the request was not the callback and waiting goes on, an error
// ends the sign-in as failed, and a value is the authorization code.
std::optional<Result<std::string>> judge_callback(const CallbackParams& params,
                                                  std::string_view expected_state) {
  if (params.error) {
    return std::unexpected(Error("OAuth error from server: " + *params.error + " — " +
                                 params.error_description.value_or("")));
  }
  if (!params.code) return std::nullopt;
  // The state ties the callback to the authorization URL of this very sign-in. A missing state
  // counts as a wrong one.
  if (!params.state || *params.state != expected_state) {
    return std::unexpected(Error("OAuth CSRF state mismatch — possible CSRF attack"));
  }
  return *params.code;
}

// The page is built first because Content-Length needs its size in bytes. Connection: close fits
// the caller, which closes the socket after writing.
std::string callback_reply(bool success, std::string_view detail) {
  std::string page =
      success ? "<html><body><h2>Authentication complete.</h2><p>You may close this tab and "
                "return to Kelmora.</p></body></html>"
              : "<html><body><h2>Authentication failed.</h2><p>" + std::string(detail) +
                    "</p><p>Return to Kelmora and try again.</p></body></html>";
  // The failure page carries the server's own words, which need not be ASCII.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html{}\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      success ? "200 OK" : "400 Bad Request", success ? "" : "; charset=utf-8", page.size(), page);
}

// Serves connections one at a time until one carries a verdict or the deadline passes. It must run
// on the acceptor's strand, which is what lets the timer handler and this coroutine share state
// without a lock.
asio::awaitable<Result<std::string>> wait_for_callback(asio::ip::tcp::acceptor& acceptor,
                                                       std::string expected_state,
                                                       Clock::time_point deadline) {
  // Everything runs on the acceptor's strand; the timer closes what is pending.
  struct Shared {
    // Tells a close by the timer from a real socket failure, as both reach the coroutine as an
    // error code.
    bool timed_out = false;
    // Cancelling a timer can't recall a handler that is already queued; this flag makes such a
    // late handler do nothing, so it never touches an acceptor that may be gone.
    bool done = false;
    // The connection being served, held here so that the timer can close it and wake a read that a
    // silent client would keep pending.
    std::shared_ptr<asio::ip::tcp::socket> current;
  };
  auto executor = acceptor.get_executor();
  // On the heap, because the timer's handler may run after this coroutine has returned.
  auto shared = std::make_shared<Shared>();
  asio::steady_timer timer(executor, deadline);
  timer.async_wait([shared, &acceptor](std::error_code ec) {
    if (ec || shared->done) return;
    shared->timed_out = true;
    std::error_code ignored;
    acceptor.close(ignored);
    if (shared->current) shared->current->close(ignored);
  });
  // Every exit goes through here, so that the flag is set and the timer cancelled before the
  // caller regains control of the acceptor.
  auto finish = [&](Result<std::string> result) {
    shared->done = true;
    timer.cancel();
    return result;
  };
  for (;;) {
    std::error_code ec;
    shared->current = std::make_shared<asio::ip::tcp::socket>(executor);
    auto current = shared->current;
    co_await acceptor.async_accept(*current, asio::redirect_error(asio::use_awaitable, ec));
    // Looked at before ec: the timer's close makes the accept fail too, and that would be reported
    // as an accept error instead of a timeout.
    if (shared->timed_out)
      co_return finish(std::unexpected(Error("OAuth timeout: no browser callback received")));
    if (ec) co_return finish(std::unexpected(Error("callback accept failed", ec.message())));
    std::string buffer;
    std::string request_line;
    bool first = true;
    for (;;) {
      // n counts up to and including the newline, while the buffer may already hold more. With
      // "a\r\nb" n is 3, the line is "a" and "b" stays for the next round.
      std::size_t n =
          co_await asio::async_read_until(*current, asio::dynamic_buffer(buffer, 16384), '\n',
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (shared->timed_out)
        co_return finish(std::unexpected(Error("OAuth timeout: no browser callback received")));
      // The end of the stream, or a line past the cap, ends the request with what came.
      const bool ended = ec == asio::error::eof || ec == asio::error::not_found;
      if (ec && !ended) co_return finish(std::unexpected(Error("read callback", ec.message())));
      std::string line = ended ? buffer : buffer.substr(0, n);
      buffer.erase(0, ended ? buffer.size() : n);
      while (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!kelmora_common::is_valid_utf8(line)) {
        co_return finish(
            std::unexpected(Error("read callback", "stream did not contain valid UTF-8")));
      }
      // Only the first line matters, but the headers are read up to the blank line as well:
      // closing a socket with unread input can reset the connection before the browser has the
      // page.
      if (first) {
        request_line = line;
        first = false;
      } else if (kelmora_common::trim_unicode_white_space(line).empty()) {
        break;
      }
      if (ended) break;
    }
    auto verdict = judge_callback(parse_callback_request_line(request_line), expected_state);
    // Only a callback that ended the sign-in with an error is told so; any other request
    // (a browser's icon fetch among them) gets the page of the sign-in it may still finish.
    std::string reply = callback_reply(!verdict || *verdict,
                                       verdict && !*verdict ? verdict->error().message() : "");
    // A failed write is not looked at, since the verdict stands whether or not the browser stayed
    // for the page.
    std::error_code write_ec;
    co_await asio::async_write(*current, asio::buffer(reply),
                               asio::redirect_error(asio::use_awaitable, write_ec));
    std::error_code ignored;
    current->close(ignored);
    // Without a verdict the loop goes on to the next connection, under the same deadline.
    if (verdict) co_return finish(std::move(*verdict));
  }
}

// Makes a token reply fit for storing: it adds the endpoint a refresh must go to and turns the
// relative lifetime into a point in time, which still has a meaning when the record is read back
// later.
json stamp_token_record(json reply, const std::string& token_endpoint) {
  if (reply.is_null()) reply = json::object();
  if (!reply.is_object()) return reply;
  reply["_mcp_token_endpoint"] = token_endpoint;
  auto it = reply.find("expires_in");
  // Only a whole number of zero or more counts. Otherwise no expiry is written here, and without
  // one refresh_stored_token leaves the record alone unless forced.
  if (it != reply.end() &&
      (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
    std::uint64_t lifetime = it->get<std::uint64_t>();
    std::uint64_t now = unix_now();
    // Sticks at the maximum instead of wrapping: 3600 at time 1000 gives 4600, and an absurdly
    // long lifetime gives UINT64_MAX, not a time in the past.
    std::uint64_t sum = now > UINT64_MAX - lifetime ? UINT64_MAX : now + lifetime;
    reply["_mcp_expires_at"] = sum;
  }
  return reply;
}

// The first name with a non-empty string wins, so {"access_token":"","token":"t"} gives t.
std::optional<std::string> extract_access_token(const json& record) {
  for (const char* key : {"access_token", "accessToken", "token", "id_token"}) {
    auto value = string_member(record, key);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// The redirect URI and the client id must be those of the authorization URL, and the verifier the
// one behind its challenge, as the server checks the exchange against them.
std::string token_request_body(std::string_view code, std::string_view verifier,
                               std::string_view redirect_uri, std::string_view client_id) {
  return "grant_type=authorization_code&code=" + kelmora_common::percent_encode(code) +
         "&code_verifier=" + kelmora_common::percent_encode(verifier) +
         "&redirect_uri=" + kelmora_common::percent_encode(redirect_uri) +
         "&client_id=" + kelmora_common::percent_encode(client_id);
}

asio::awaitable<Result<json>> exchange_code(McpRuntime& runtime, std::string token_endpoint,
                                            std::string code, std::string verifier,
                                            std::string redirect_uri, std::string client_id) {
  auto reply = co_await http_fetch(
      runtime,
      token_request(token_endpoint, token_request_body(code, verifier, redirect_uri, client_id)));
  if (!reply)
    co_return std::unexpected(Error("token exchange request failed", reply.error().message()));
  co_return read_token_reply(*reply);
}

// The counterpart of exchange_code for callers outside a coroutine; it holds the calling thread
// until the reply is in.
Result<json> exchange_code_blocking(const std::string& token_endpoint, const std::string& code,
                                    const std::string& verifier, const std::string& redirect_uri,
                                    const std::string& client_id) {
  auto reply = http_fetch_blocking(
      token_request(token_endpoint, token_request_body(code, verifier, redirect_uri, client_id)));
  if (!reply)
    return std::unexpected(Error("token exchange request failed", reply.error().message()));
  return read_token_reply(*reply);
}

bool can_refresh(const json& record) {
  // contains comes before each [] because reading a missing key of a const JSON object that way is
  // undefined.
  return record.is_object() && record.contains("refresh_token") &&
         record["refresh_token"].is_string() && record.contains("_mcp_token_endpoint") &&
         record["_mcp_token_endpoint"].is_string();
}

// Gives back a usable record rather than an error: the fresh one on success, the old one unchanged
// when no refresh is due, none is possible or the attempt fails. force skips the expiry test but
// not the checks after it.
asio::awaitable<json> refresh_stored_token(McpRuntime& runtime, std::string server_name,
                                           json record, bool force) {
  if (!record.is_object()) co_return record;
  if (!force) {
    auto it = record.find("_mcp_expires_at");
    if (it == record.end() ||
        !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))) {
      co_return record;
    }
    std::uint64_t expires = it->get<std::uint64_t>();
    std::uint64_t now = unix_now();
    // Renews a minute early, so that a token does not run out while in use. With an expiry of
    // 1000, time 939 gives 999 and keeps the record; time 940 gives 1000 and refreshes.
    std::uint64_t margin = now > UINT64_MAX - 60 ? UINT64_MAX : now + 60;
    if (margin < expires) co_return record;
  }
  if (!can_refresh(record)) co_return record;
  const std::string endpoint = record["_mcp_token_endpoint"].get<std::string>();
  // The endpoint comes from the stored record this time, so it is checked again before the refresh
  // token is sent to it.
  if (!is_secure_or_loopback(endpoint)) co_return record;
  kelmora_common::log_info(kOauthLog, "[mcp] refreshing token for '{}'", server_name);
  std::string body = "grant_type=refresh_token&refresh_token=" +
                     kelmora_common::percent_encode(record["refresh_token"].get<std::string>());
  auto reply = co_await http_fetch(runtime, token_request(endpoint, std::move(body)));
  if (!reply) {
    kelmora_common::log_warn(kOauthLog, "[mcp] token refresh request failed: {}",
                             reply.error().message());
    co_return record;
  }
  if (!reply->head.ok()) {
    kelmora_common::log_warn(kOauthLog, "[mcp] token refresh returned {}",
                             reply->head.status_text());
    co_return record;
  }
  auto parsed = kelmora_common::parse_json_limited(reply->body);
  if (!parsed) {
    kelmora_common::log_warn(kOauthLog, "[mcp] token refresh response parse error: {}",
                             parsed.error().message());
    co_return record;
  }
  json fresh = std::move(*parsed);
  if (!(fresh.is_object() || fresh.is_null())) {
    kelmora_common::log_warn(kOauthLog,
                             "[mcp] token refresh response parse error: not a JSON object");
    co_return record;
  }
  if (fresh.is_null()) fresh = json::object();
  auto new_refresh = string_member(fresh, "refresh_token");
  // A server may leave the refresh token out when it is unchanged. The old one is carried over, or
  // this refresh would be the last one possible.
  if (!new_refresh || new_refresh->empty()) fresh["refresh_token"] = record["refresh_token"];
  // The reply does not name its endpoint, so it is stamped again; can_refresh would refuse the new
  // record without it.
  fresh = stamp_token_record(std::move(fresh), endpoint);
  // Captures copies, as the job is handed to run_blocking while fresh is still needed here for the
  // return value.
  auto store = [server_name, fresh]() { return save_mcp_token(server_name, fresh); };
  auto saved = co_await run_blocking(runtime, std::move(store));
  // A failed save is only logged: the new token works for now, and the old one may already have
  // been replaced at the server.
  if (!saved) {
    kelmora_common::log_warn(kOauthLog, "[mcp] failed to store refreshed token: {}",
                             saved.error().message());
  }
  co_return fresh;
}

// Runs one sign-in from the listener to the stamped record and returns that record without storing
// it. The listener comes first, as its port is part of the redirect URI that registration, the
// authorization URL and the exchange all carry.
asio::awaitable<Result<json>> run_oauth_flow(McpRuntime& runtime, std::string server_name,
                                             OAuthMeta meta,
                                             std::optional<std::string> configured_scope) {
  // 43 characters is the shortest verifier PKCE allows. The state below is a separate draw, since
  // it shows in the URL while the verifier must stay hidden until the exchange.
  const std::string verifier = random_pkce_string(43);
  const std::string challenge = pkce_challenge(verifier);
  const std::string state = random_pkce_string(43);

  auto strand = asio::make_strand(runtime.executor());
  asio::ip::tcp::acceptor acceptor(strand);
  std::error_code ec;
  // Port 0 lets the system pick a free one, which is read back after the bind. The address keeps
  // the listener reachable from this machine only.
  asio::ip::tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(local.protocol(), ec);
  if (!ec) acceptor.bind(local, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return step_failed("could not bind OAuth callback listener", ec.message());
  auto bound = acceptor.local_endpoint(ec);
  if (ec) co_return std::unexpected(Error(ec.message()));
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", bound.port());

  std::string client_id(kDefaultClientId);
  if (!meta.registration_endpoint) {
    kelmora_common::log_info(kOauthLog,
                             "[mcp oauth] no registration_endpoint — using client_id 'kelmora'");
  } else {
    // A failed registration does not end the sign-in; it goes on with the default client id.
    auto registered = co_await register_client(runtime, *meta.registration_endpoint, redirect_uri);
    if (registered) {
      kelmora_common::log_info(
          kOauthLog, "[mcp oauth] dynamic registration succeeded: client_id={}", *registered);
      client_id = *registered;
    } else {
      kelmora_common::log_warn(
          kOauthLog, "[mcp oauth] dynamic registration failed: {} — falling back to 'kelmora'",
          registered.error().message());
    }
  }
  std::string scope;
  if (configured_scope && !configured_scope->empty()) {
    scope = *configured_scope;
  } else {
    // Scopes are joined with single spaces, so a and b give "a b". With none configured or listed
    // the string stays empty and the URL has no scope parameter.
    for (const auto& s : meta.scopes_supported) scope += (scope.empty() ? "" : " ") + s;
  }
  const std::string url =
      build_authorization_url(meta, client_id, redirect_uri, challenge, state, scope);
  // The query carries the state and the challenge: only the endpoint is logged.
  kelmora_common::log_info(kOauthLog, "[mcp oauth] opening browser for '{}': {}", server_name,
                           meta.authorization_endpoint);
  open_in_browser(url);

  const auto window = mcp_timeouts().browser_callback;
  // The deadline counts from here, so time spent on registration does not shorten the user's
  // window. The acceptor is captured by reference, which holds because this coroutine stays
  // suspended until the wait is over.
  auto wait = [&acceptor, state,
               deadline = Clock::now() + window]() -> asio::awaitable<Result<std::string>> {
    co_return co_await wait_for_callback(acceptor, state, deadline);
  };
  auto code = co_await asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
  std::error_code ignored;
  // Closed before the exchange, as no further callback is wanted. After a timeout it is closed
  // already, hence the ignored error.
  acceptor.close(ignored);
  if (!code) {
    // Recognised by its text: the timeout messages in wait_for_callback must keep beginning with
    // "OAuth timeout", or they would be reported as a callback error.
    if (code.error().message().starts_with("OAuth timeout")) {
      co_return std::unexpected(
          Error(fmt::format("OAuth timeout: no browser callback received within {} s",
                            std::chrono::duration<double>(window).count())));
    }
    co_return step_failed("OAuth callback error", code.error().message());
  }
  auto reply = co_await exchange_code(runtime, meta.token_endpoint, *code, verifier, redirect_uri,
                                      client_id);
  if (!reply) {
    // Only these two steps are cut down to their names. A refusal such as "token exchange failed
    // (400): ..." matches neither and reaches the caller with the server's answer.
    co_return std::unexpected(outermost_step(
        reply.error(), {"token exchange request failed", "invalid token response JSON"}));
  }
  co_return stamp_token_record(std::move(*reply), meta.token_endpoint);
}

}  // namespace kelmora::agent::mcp
