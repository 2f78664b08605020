/*
 * Runs one blocking libcurl GET and hands its body to the caller in pieces, or gathers it as text
 * under a size limit. curl calls on_header and on_body with a shared Transfer: header lines fill
 * in its head, and the first body bytes pass that head to on_head before on_chunk sees them. A
 * callback can only tell curl to abort, so it leaves the real reason in Transfer, and http_stream
 * reads that before it looks at curl's own result code.
 */
#include "http.hpp"
#include "kelmora_common/ascii.hpp"
#include "kelmora_common/curl_library.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "kelmora/autoupdate/version.hpp"

using kelmora_common::curl_api;

namespace kelmora::autoupdate {

using kelmora_common::Error;
using kelmora_common::Result;

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_api().easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_api().slist_free_all(l); }
};

// State the curl callbacks share during one request. The two pointers refer to http_stream's own
// parameters, so a Transfer must not outlive that call.
struct Transfer {
  const std::function<BodyAction(const HttpHead&)>* on_head;
  const std::function<Result<void>(std::string_view)>* on_chunk;
  HttpHead head;
  bool head_sent = false;
  bool stopped = false;
  std::optional<Error> handler_error;
};

// curl calls this once per header line, and the line is not null-terminated. A return value other
// than the byte count would abort the transfer, so a Content-Length that does not parse is skipped
// and content_length stays as it was.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->head = {};  // a new response (after a redirect or a 100) starts over
  } else if (kelmora_common::ascii_istarts_with(line, "content-length:")) {
    auto value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    std::uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value has to be a number: "1024" is stored, while "10, 10" stops at the comma and
    // is ignored.
    if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
      t->head.content_length = length;
    }
  }
  return size * n;
}

// Runs on_head at most once per transfer and returns whether the body is wanted. Later calls
// repeat the first answer without asking the handler again.
bool send_head(Transfer& t) {
  if (t.head_sent) return !t.stopped;
  t.head_sent = true;
  t.stopped = (*t.on_head)(t.head) == BodyAction::Stop;
  return !t.stopped;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning 0 for a non-empty chunk makes curl end the transfer with a write error.
  if (!send_head(*t)) return 0;
  if (auto ok = (*t->on_chunk)(std::string_view(data, size * n)); !ok) {
    t->handler_error = ok.error();
    return 0;
  }
  return size * n;
}

}  // namespace

HttpResult<StreamOutcome> http_stream(
    const HttpGet& request, const std::function<BodyAction(const HttpHead&)>& on_head,
    const std::function<Result<void>(std::string_view)>& on_chunk) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_api().easy_init());
  if (!curl) {
    return std::unexpected(
        HttpError{HttpError::Stage::Request, Error("could not create an HTTP client")});
  }
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  for (const auto& h : request.headers) {
    headers.reset(curl_api().slist_append(headers.release(), h.c_str()));
  }
  Transfer t{&on_head, &on_chunk, {}, false, false, std::nullopt};
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string agent = "kelmora/" + std::string(kCurrentVersion);
  CURL* c = curl.get();
  curl_api().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_api().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes an https request down to plain http.
  const bool secure = request.url.starts_with("https://");
  curl_api().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_api().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_api().easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_api().easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for its timeouts; signals are process-wide and do not mix with
  // threads.
  curl_api().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_api().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_api().easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_api().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (headers) curl_api().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.ca_file) curl_api().easy_setopt(c, CURLOPT_CAINFO, request.ca_file->c_str());
  curl_api().easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_api().easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_api().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_api().easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_api().easy_perform(c);
  // These two checks come before rc, because a callback that returned 0 leaves only a generic
  // write error there.
  if (t.handler_error) return std::unexpected(HttpError{HttpError::Stage::Body, *t.handler_error});
  if (t.stopped) return StreamOutcome{true, false};
  // Fewer bytes came than Content-Length announced. This is an outcome and not an error, so the
  // caller can decide about the bytes on_chunk already received. send_head covers a connection
  // lost before the first body byte.
  if (rc == CURLE_PARTIAL_FILE) {
    if (!send_head(t)) return StreamOutcome{true, false};
    return StreamOutcome{false, true};
  }
  if (rc != CURLE_OK) {
    return std::unexpected(
        HttpError{t.head_sent ? HttpError::Stage::Body : HttpError::Stage::Request,
                  Error(errbuf[0] ? std::string(errbuf) : curl_api().easy_strerror(rc))});
  }
  // An empty body never reached on_body.
  if (!send_head(t)) return StreamOutcome{true, false};
  return StreamOutcome{};
}

HttpResult<std::string> http_get_text(const HttpGet& request, std::size_t limit) {
  std::string body;
  auto outcome = http_stream(
      request, [](const HttpHead&) { return BodyAction::Continue; },
      [&](std::string_view chunk) -> Result<void> {
        // Checked before appending, so body never grows past the limit: with a limit of 10 and 8
        // bytes held, a chunk of 2 fits and a chunk of 3 fails the request.
        if (body.size() + chunk.size() > limit) {
          return std::unexpected(Error("response larger than " + std::to_string(limit) + " bytes"));
        }
        body.append(chunk);
        return {};
      });
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->truncated) {
    return std::unexpected(
        HttpError{HttpError::Stage::Body, Error("connection closed before the whole body")});
  }
  return body;
}

}  // namespace kelmora::autoupdate
