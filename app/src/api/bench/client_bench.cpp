// The hot paths of every backend call: a cached access token, and reading and decoding an
// account reply.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "kelmora/api/account_data.hpp"
#include "kelmora/api/client.hpp"
#include "kelmora/api/json_reader.hpp"
#include "kelmora_common/log.hpp"

namespace {

using kelmora::api::ApiClient;
using kelmora::api::Payload;

// Every run signs a client in, and its sign-in lines would bury the figures.
const bool kQuietLog = [] {
  // This runs while the file's globals are initialized, so the filter is in place before the first
  // benchmark starts.
  kelmora_common::LogFilter filter;
  filter.add_directives("warn");
  kelmora_common::set_log_filter(std::move(filter));
  return true;
}();

// With several threads the library calls this function once in each, so every thread builds and
// times its own client.
void BM_CachedAccessToken(benchmark::State& state) {
  auto [tx, rx] = kelmora_common::make_channel<kelmora::api::Unit>();
  // The exchange function answers in process with a fixed payload, which takes the place of the
  // GraphQL request to the base URL.
  ApiClient client(ApiClient::Options{"http://127.0.0.1:1", nullptr, tx, [](std::string_view) {
                                        return std::expected<Payload, std::string>(
                                            Payload{"access-bench-token", "refresh", 3600, {"u"}});
                                      }});
  client.set_refresh_token("refresh-bench-token");
  // The first call performs the exchange outside the timed loop; on failure the loop body is
  // skipped and the run is reported as an error.
  if (!client.access_token()) state.SkipWithError("no token");
  for (auto _ : state) benchmark::DoNotOptimize(client.access_token());
}
// Runs with 1, 2, 4 and 8 threads.
BENCHMARK(BM_CachedAccessToken)->ThreadRange(1, 8);

std::string account_reply(int models) {
  // A braced list of string-keyed pairs becomes an object, hence the doubled braces even around
  // the single "cap_mc".
  nlohmann::json j = {{"user",
                       {{"id", "u1"},
                        {"email", "a@example.com"},
                        {"first_name", "A"},
                        {"last_name", "B"},
                        {"display_name", "A B"},
                        {"created_at", 1}}},
                      {"usage", {{"paid", {{"cap_mc", 1}}}, {"deposit_balance_mc", 5}}},
                      {"models", nlohmann::json::array()}};
  // Ids are distinct: two models give "model-0" and "model-1".
  for (int i = 0; i < models; ++i) {
    j["models"].push_back({{"id", "model-" + std::to_string(i)},
                           {"name", "Model"},
                           {"provider", "p"},
                           {"context_window", 128000},
                           {"is_active", true}});
  }
  return j.dump();
}

void BM_ReadAndDecodeAccount(benchmark::State& state) {
  // Built once before timing, so serializing the reply isn't measured.
  const auto body = account_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = kelmora::api::json::read_json_response(body);
    benchmark::DoNotOptimize(kelmora::api::decode_account_data(*value));
  }
  // Reports throughput, which makes the two reply sizes comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// Each argument is the number of models in the reply.
BENCHMARK(BM_ReadAndDecodeAccount)->Arg(10)->Arg(200);

}  // namespace
