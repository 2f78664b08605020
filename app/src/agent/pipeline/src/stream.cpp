#include "kelmora/agent/pipeline/stream.hpp"

#include <algorithm>
#include <charconv>

#include <curl/curl.h>

#include "kelmora/api/backend.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora_common/clock.hpp"
#include "kelmora_common/curl_library.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/utf8.hpp"

using kelmora_common::curl_api;

namespace kelmora::agent::pipeline {

namespace {

constexpr std::string_view kStreamLog = "kelmora::agent::pipeline::stream";
constexpr std::size_t kReadBuffer = 8 * 1024;

// One connection's transfer: lines go to the reader as they complete.
struct Transfer {
  CURL* curl = nullptr;
  StreamReader* reader = nullptr;
  bool checked_status = false;
  std::string partial;
  bool finished = false;  // the reader asked to stop
  bool bad_bytes = false;
  bool refused = false;  // a non-success status: the body is not a stream
  bool timed_out = false;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration read_timeout{};
};

// curl calls this at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (std::chrono::steady_clock::now() - t->last_byte > t->read_timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  if (!t->checked_status) {
    // A refusal's body is an error page, never events.
    t->checked_status = true;
    long code = 0;
    curl_api().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) {
      t->refused = true;
      return 0;
    }
  }
  std::string_view chunk(data, n);
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      t->partial.append(chunk);
      break;
    }
    t->partial.append(chunk.substr(0, nl));
    chunk.remove_prefix(nl + 1);
    std::string_view line = t->partial;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!kelmora_common::is_valid_utf8(line)) {
      t->bad_bytes = true;
      return 0;
    }
    if (t->reader->line(line) == StreamReader::Step::Finished) {
      t->finished = true;
      return 0;
    }
    t->partial.clear();
  }
  return n;
}

struct AttemptResult {
  long status = 0;
  bool finished = false;
  std::string transport_error;
};

AttemptResult attempt(const BackendServices& services, const std::string& url,
                      const std::string& token, std::uint64_t last_event_id, StreamReader& reader) {
  AttemptResult result;
  CURL* curl = curl_api().easy_init();
  if (!curl) {
    result.transport_error = "could not create an HTTP handle";
    return result;
  }
  curl_slist* headers = nullptr;
  const std::string auth = "Authorization: Bearer " + token;
  headers = curl_api().slist_append(headers, auth.c_str());
  headers = curl_api().slist_append(headers, "Accept: text/event-stream");
  headers = curl_api().slist_append(headers, "Cache-Control: no-cache");
  std::string resume;
  if (last_event_id != 0) {
    resume = "Last-Event-ID: " + std::to_string(last_event_id);
    headers = curl_api().slist_append(headers, resume.c_str());
  }

  Transfer transfer;
  transfer.curl = curl;
  transfer.reader = &reader;
  curl_api().easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_api().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_api().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_api().easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBuffer));
  curl_api().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(services.stream_connect_timeout.count()));
  // A read time-out: the transfer fails when no byte arrives for that long.
  transfer.read_timeout = services.stream_read_timeout;
  curl_api().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_api().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_api().easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_api().easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_api().easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);

  const CURLcode rc = curl_api().easy_perform(curl);
  curl_api().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.finished = transfer.finished;
  if (rc != CURLE_OK && !transfer.finished && !transfer.refused) {
    result.transport_error = transfer.bad_bytes   ? std::string("stream text is not UTF-8")
                             : transfer.timed_out ? std::string("read timed out")
                                                  : std::string(curl_api().easy_strerror(rc));
  }
  curl_api().slist_free_all(headers);
  curl_api().easy_cleanup(curl);
  return result;
}

void fail(kelmora_common::Sender<PipelineMsg>& sender, PipelineError error) {
  sender.send(PipelineMsg{std::move(error)});
}

}  // namespace

std::optional<std::uint64_t> parse_event_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void StreamReader::begin_attempt() {
  event_type_.clear();
  pending_id_.reset();
  resumed_from_ = last_event_id_;
}

StreamReader::Step StreamReader::line(std::string_view line) {
  if (line.starts_with("id: ")) {
    // The id counts once its event has been read whole, so a drop between the two
    // lines resumes before that event rather than after it.
    if (auto id = parse_event_id(kelmora_common::trim_unicode_white_space(line.substr(4))))
      pending_id_ = *id;
    return Step::Continue;
  }
  if (line.empty()) return Step::Continue;
  if (line.starts_with(':')) {
    return sender_.send(PipelineMsg{ping_marker()}) ? Step::Continue : Step::Finished;
  }
  if (line.starts_with("event: ")) {
    event_type_ = std::string(kelmora_common::trim_unicode_white_space(line.substr(7)));
    return Step::Continue;
  }
  if (line.starts_with("data: ")) return data(line.substr(6));
  return Step::Continue;
}

StreamReader::Step StreamReader::data(std::string_view payload) {
  const auto id = std::exchange(pending_id_, std::nullopt);
  if (payload == "[DONE]") return Step::Finished;
  // After a resume the backend may send events again that were delivered before.
  if (id && resumed_from_ != 0 && *id <= resumed_from_) {
    kelmora_common::log_debug(kStreamLog, "[pipeline] skipping replayed SSE event id={}", *id);
    return Step::Continue;
  }
  if (id) last_event_id_ = std::max(last_event_id_, *id);
  auto event = parse_pipeline_event(payload);
  if (!event) {
    kelmora_common::log_warn(kStreamLog, "[pipeline] parse SSE event (type={}): {}: {}",
                             event_type_, event.error(), payload);
    return Step::Continue;
  }
  if (event->kind == PipelineEventKind::ToolCall && event->tool_id && !event->tool_id->empty() &&
      !seen_tool_calls_.insert(*event->tool_id).second) {
    kelmora_common::log_debug(kStreamLog, "[pipeline] skipping repeated tool call {}",
                              *event->tool_id);
    return Step::Continue;
  }
  const bool terminal =
      event->kind == PipelineEventKind::Done || event->kind == PipelineEventKind::Error;
  const bool sent = sender_.send(PipelineMsg{std::move(*event)});
  return terminal || !sent ? Step::Finished : Step::Continue;
}

void stream_task_events(const Services& services, std::string task_id,
                        kelmora_common::Sender<PipelineMsg> sender) {
  if (!is_valid_task_id(task_id)) {
    fail(sender,
         PipelineError::network("the agent turn is no longer available — please try again"));
    return;
  }
  auto& client = services->api();
  auto& clock = services->time();
  const std::string url = client.base_url() + "/api/v1/agent/tasks/" + task_id + "/stream";
  if (!kelmora::api::may_send_credentials(url)) {
    fail(sender, PipelineError::network("refusing to send credentials to " + url));
    return;
  }

  StreamReader reader(sender);
  std::uint64_t previous_id = 0;
  int fruitless = 0;
  for (;;) {
    auto token = client.access_token();
    if (!token) {
      // A failed exchange over the network is not a reason to sign the user out.
      if (token.error().kind == kelmora::api::ApiError::Kind::Network) {
        fail(sender, PipelineError::network(token.error().message()));
      } else {
        fail(sender, PipelineError::sign_in_required(token.error().message()));
      }
      return;
    }
    reader.begin_attempt();
    // Sent only once an earlier attempt ended with an id; the id then is at least that one.
    const std::uint64_t resume = previous_id != 0 ? reader.last_event_id() : 0;
    const AttemptResult result = attempt(*services, url, *token, resume, reader);
    if (result.finished) return;
    switch (result.status) {
      case 401:
        fail(sender, PipelineError::sign_in_required("session expired"));
        return;
      case 404:
        fail(sender,
             PipelineError::network("the agent turn is no longer available — please try again"));
        return;
      case 409:
        fail(sender,
             PipelineError::network("the agent turn could not be resumed — please try again"));
        return;
      default:
        break;
    }
    kelmora_common::log_info(kStreamLog, "[pipeline] stream attempt ended (status={}{}{})",
                             result.status, result.transport_error.empty() ? "" : ", ",
                             result.transport_error);

    ++fruitless;
    if (reader.last_event_id() > previous_id) fruitless = 0;
    previous_id = reader.last_event_id();
    if (fruitless > kMaxFruitlessAttempts) {
      fail(sender, PipelineError::network("stream dropped and could not be resumed"));
      return;
    }
    if (!sender.send(PipelineMsg{ping_marker()})) return;
    if (fruitless > 0) {
      clock.sleep_until(clock.now() + std::chrono::milliseconds(300 * std::min(fruitless, 4)));
    }
  }
}

}  // namespace kelmora::agent::pipeline
