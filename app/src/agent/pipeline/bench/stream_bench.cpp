// A turn that streams 10,000 text deltas from a loopback backend: events per second
// through the stream reader and its channel, and the time from the backend's last byte
// to the moment the controller's side holds agent.done.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "kelmora/agent/pipeline/stream.hpp"
#include "kelmora/api/client.hpp"

namespace {

using namespace kelmora::agent::pipeline;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 10000;

// Ids run from 1 to 10,000 and a blank line closes each event. The text is built once, outside the
// timed loop.
std::string stream_body() {
  std::string body;
  for (int i = 1; i <= kDeltas; ++i) {
    body += "id: " + std::to_string(i) + "\ndata: {\"kind\":\"agent.text_delta\",\"text\":\"tok" +
            std::to_string(i) + " \"}\n\n";
  }
  return body;
}

void BM_StreamTenThousandDeltas(benchmark::State& state) {
  httplib::Server server;
  const std::string body = stream_body();
  // Takes the next id, 10,001, and stops at the end of its data line, so the last byte sent is the
  // one that completes that line.
  const std::string done =
      "id: " + std::to_string(kDeltas + 1) + "\ndata: {\"kind\":\"agent.done\"}\n";
  // Atomic because the server's thread stores it and the benchmark's thread reads it.
  std::atomic<Clock::rep> last_byte{0};
  server.Get(R"(/api/v1/agent/tasks/([^/]+)/stream)", [&](const httplib::Request&,
                                                          httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [&, step = 0](std::size_t, httplib::DataSink& sink) mutable {
                                       // Each request gets its own step counter: the first call
                                       // sends all deltas, the second the done event, the third
                                       // closes the stream.
                                       if (step == 0) {
                                         ++step;
                                         return sink.write(body.data(), body.size());
                                       }
                                       if (step == 1) {
                                         ++step;
                                         const bool ok = sink.write(done.data(), done.size());
                                         last_byte = Clock::now().time_since_epoch().count();
                                         return ok;
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
  // Binding before the listener thread starts makes the port known here, and letting the system
  // pick it avoids clashes.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  kelmora::api::ApiClient::Options options;
  options.base_url = "http://127.0.0.1:" + std::to_string(port);
  // Answers in process with a fixed payload, so no sign-in server is needed.
  options.exchange = [](std::string_view) -> std::expected<kelmora::api::Payload, std::string> {
    return kelmora::api::Payload{"access", "refresh", 3600, {"user", {}, {}, {}}};
  };
  auto client = std::make_shared<kelmora::api::ApiClient>(std::move(options));
  client->set_refresh_token("refresh");
  auto services = std::make_shared<BackendServices>();
  services->client = client;

  double done_latency_us = 0;
  for (auto _ : state) {
    auto [sender, receiver] = kelmora_common::make_channel<PipelineMsg>();
    // The sender moves into the reader thread, so the receiving side keeps none of its own.
    std::thread reader([&, s = std::move(sender)]() mutable {
      stream_task_events(services, "task-1", std::move(s));
    });
    int events = 0;
    while (auto msg = receiver.recv()) {
      auto* event = std::get_if<PipelineEvent>(&*msg);
      // The other alternative is a PipelineError, which ends the draining early.
      if (!event) break;
      ++events;
      if (event->kind == PipelineEventKind::Done) {
        const auto at = Clock::now().time_since_epoch().count();
        // Treats clock ticks as nanoseconds: a difference of 250,000 adds 250 microseconds.
        done_latency_us += static_cast<double>(at - last_byte.load()) / 1000.0;
      }
    }
    // Joining here keeps one stream running at a time, so last_byte is not shared between
    // iterations that overlap.
    reader.join();
    benchmark::DoNotOptimize(events);
  }
  // Counts the done event too, 10,001 items per iteration.
  state.SetItemsProcessed(state.iterations() * (kDeltas + 1));
  // The sum over all iterations is divided by their number, so the counter shows a mean.
  state.counters["last_byte_to_done_us"] =
      benchmark::Counter(done_latency_us / static_cast<double>(state.iterations()));
  // Stopping makes the listening call return, so the join can finish; destroying a thread that was
  // not joined would terminate the program.
  server.stop();
  listener.join();
}
BENCHMARK(BM_StreamTenThousandDeltas)->Unit(benchmark::kMillisecond);

}  // namespace
