/*
 * Carries one HTTP request through libcurl and returns the final response or a transport error.
 * send sets up a fresh easy handle and then follows redirects itself, checking each address and
 * cutting down the headers once the origin changes. Response bytes reach the body through collect,
 * which can stop a transfer at a size limit. Status codes of 400 and up come back as ordinary
 * responses. libcurl keeps pointers to the header list, request body and sink, so these have to
 * outlive the transfers.
 */
#include "kelmora/api/http.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "kelmora/api/backend.hpp"
#include "kelmora/api/text.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/curl_library.hpp"
#include "kelmora_common/log.hpp"

using kelmora_common::curl_api;

namespace kelmora::api::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_api().easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_api().slist_free_all(l); }
};

struct Sink {
  std::string* body;
  std::optional<std::size_t> limit;
  bool cut = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // With a limit of 100, 90 bytes held and 20 arriving, 10 are kept and the body is marked as cut.
  // The body never grows past the limit, so the subtraction cannot wrap.
  if (sink->limit && sink->body->size() + n > *sink->limit) {
    sink->body->append(data, *sink->limit - sink->body->size());
    sink->cut = true;
    // Fewer bytes than given ends the transfer; the cut body is the answer.
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

constexpr std::string_view kHttpLog = "kelmora::api::http";
constexpr long kMaxRedirects = 10;

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Of the caller's headers only these go on to another origin after a redirect: they
// describe the body and the client. Any other may be a credential (a bearer token, a
// provider key) meant for the first host alone.
bool goes_to_any_origin(std::string_view name) {
  const std::string lower = kelmora_common::ascii_lower(name);
  return lower == "content-type" || lower == "accept" || lower == "accept-language" ||
         lower == "user-agent";
}

std::unique_ptr<curl_slist, ListDeleter> header_list(const Headers& headers, bool other_origin) {
  curl_slist* raw = nullptr;
  for (const auto& [name, value] : headers) {
    if (other_origin && !goes_to_any_origin(name)) continue;
    // A line break would end the header and start another of the value's choosing; the
    // settings refuse such values, and nothing else may slip one through.
    if (has_line_break(name) || has_line_break(value)) {
      // The rebuild after a redirect skips the same headers, so the warning is left to the first
      // build.
      if (!other_origin) {
        kelmora_common::log_warn(kHttpLog, "dropped the header {}: it holds a line break",
                                 has_line_break(name) ? std::string("with a broken name") : name);
      }
      continue;
    }
    // libcurl copies the string, so the temporary may go.
    raw = curl_api().slist_append(raw, (name + ": " + value).c_str());
  }
  // Bodies go out at once, without waiting for a 100-continue.
  raw = curl_api().slist_append(raw, "Expect:");
  return std::unique_ptr<curl_slist, ListDeleter>(raw);
}

// The scheme, host and port of `url` (the scheme's default port when it names none).
std::optional<std::string> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_api().url(), curl_api().url_cleanup);
  if (!parsed || curl_api().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string origin;
  // Parts are lowercased and the port is filled in, so https on Example and on example:443 both
  // become "https|example|443|".
  for (auto [part, flags] : {std::pair{CURLUPART_SCHEME, 0u}, std::pair{CURLUPART_HOST, 0u},
                             std::pair{CURLUPART_PORT, unsigned{CURLU_DEFAULT_PORT}}}) {
    char* text = nullptr;
    if (curl_api().url_get(parsed.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
    origin += kelmora_common::ascii_lower(text);
    origin += '|';
    curl_api().free(text);
  }
  return origin;
}

bool valid_proxy(std::string_view value) {
  auto trimmed = api::text::trim(value);
  if (trimmed.empty()) return false;
  CURLU* url = curl_api().url();
  if (url == nullptr) return false;
  std::string text(trimmed);
  // Guessing the scheme lets "localhost:8080" through, a common way to write a proxy.
  bool ok = curl_api().url_set(url, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK;
  curl_api().url_cleanup(url);
  return ok;
}

}  // namespace

// The first usable value wins, ALL_PROXY before the scheme-specific names. One that is empty or
// does not parse is passed over.
std::optional<std::string> proxy_from_environment() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && valid_proxy(value)) return std::string(api::text::trim(value));
  }
  return std::nullopt;
}

std::expected<Response, TransportError> send(const Request& request) {
  // Comes before any handle exists, so a refused request sends nothing. Requests without
  // credentials skip this check, but the redirect check below applies to both kinds.
  if (request.carries_credentials && !may_send_credentials(request.url)) {
    return std::unexpected(TransportError{
        "refusing to send credentials over plain http to a host other than this machine", false,
        false, true});
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_api().easy_init());
  if (!easy) return std::unexpected(TransportError{"could not create an HTTP client", false});
  CURL* c = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {};
  Response response;
  auto headers = header_list(request.headers, /*other_origin=*/false);

  curl_api().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals, which do not go well with several threads.
  curl_api().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_api().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_api().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, hop by hop, so that each new address is checked first.
  curl_api().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Counts for each hop on its own, as each is a separate perform, so a redirected request can
  // take longer than this in total.
  curl_api().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_api().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_api().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_api().easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  Sink sink{&response.body, request.body_limit};
  curl_api().easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const auto proxy = proxy_from_environment();
  if (proxy) curl_api().easy_setopt(c, CURLOPT_PROXY, proxy->c_str());

  if (request.method == "GET") {
    curl_api().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_api().easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_api().easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // libcurl keeps only the pointer, so the request must stay unchanged until send returns. The
    // explicit size lets the body hold zero bytes.
    curl_api().easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_api().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    // Without a size, libcurl would try to get the body of this POST from its read callback.
    curl_api().easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  }

  bool headers_left_origin = false;
  for (long hops = 0;; ++hops) {
    CURLcode code = curl_api().easy_perform(c);
    // A stop at the limit looks like a write error to libcurl, but the status is known by then, so
    // it counts as success.
    if (code == CURLE_WRITE_ERROR && sink.cut) code = CURLE_OK;
    if (code != CURLE_OK) {
      long sent = 0;
      curl_api().easy_getinfo(c, CURLINFO_REQUEST_SIZE, &sent);
      std::string message = curl_api().easy_strerror(code);
      if (errbuf[0] != '\0') message += std::string(": ") + errbuf;
      // On a later hop the first request has already been answered, so it counts as sent even if
      // nothing reached the new host. ApiClient relies on this to avoid repeating a POST.
      return std::unexpected(TransportError{std::move(message), sent > 0 || hops > 0,
                                            code == CURLE_OPERATION_TIMEDOUT});
    }
    curl_api().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    // With following switched off, libcurl gives the redirect target here, already made absolute.
    // The text belongs to the handle, so it is copied before the handle is used again.
    curl_api().easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (response.status < 300 || response.status >= 400 || location == nullptr) return response;
    // Ten redirects are followed; the eleventh is an error.
    if (hops >= kMaxRedirects) {
      return std::unexpected(TransportError{"too many redirects", true, false, true});
    }
    // Plain http is followed only to this machine: elsewhere anyone on the path could read
    // the headers or replace the answer.
    const std::string next(location);
    if (!may_send_credentials(next)) {
      return std::unexpected(TransportError{
          "refusing to follow a redirect to plain http on a host other than this machine", true,
          false, true});
    }
    // A POST answered with 301, 302 or 303 goes on as a GET without its body, while 307 and 308
    // repeat it as it was.
    if (response.status == 303 ||
        ((response.status == 301 || response.status == 302) && request.method == "POST")) {
      curl_api().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // The headers are narrowed once and for good: a later hop back to the first origin does not
    // get the full set again.
    if (!headers_left_origin && origin_of(next) != origin_of(request.url)) {
      // The assignment frees the old list, so the handle has to get the new one before the next
      // perform.
      headers = header_list(request.headers, /*other_origin=*/true);
      curl_api().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
      headers_left_origin = true;
    }
    curl_api().easy_setopt(c, CURLOPT_URL, next.c_str());
    // Drops the redirect's own body, so that only the last response's bytes are returned and the
    // size limit starts afresh.
    response.body.clear();
    sink.cut = false;
  }
}

}  // namespace kelmora::api::http
