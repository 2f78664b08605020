// Speed of the runtime's hot paths: the effect flush, the spawn-to-callback round
// trip through the background executor, and per-frame layout caching.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "kelmora_common/clock.hpp"
#include "pembraui_core/core/app.hpp"
#include "pembraui_core/core/frame_cache.hpp"
#include "pembraui_core/core/headless.hpp"

namespace pembraui_core::core {
namespace {

struct Emitter {
  struct Event {
    int value = 0;
  };
};
// The sum grows across iterations: in BM_EffectFlush each listener adds 0 + 1 + ... + 99 = 4950
// per iteration.
struct Listener {
  long long sum = 0;
};

HeadlessLoop make_loop(kelmora_common::Clock& clock) {
  return std::move(*HeadlessLoop::create(clock, 0));
}

// 100k events from 1k emitters, each with one model subscriber, in one update.
void BM_EffectFlush(benchmark::State& state) {
  kelmora_common::ManualClock clock;
  auto loop = make_loop(clock);
  constexpr int kEmitters = 1000;
  constexpr int kEventsEach = 100;
  // The handles live outside the update because an entity without handles is released when an
  // update ends.
  std::vector<ModelHandle<Emitter>> emitters;
  std::vector<ModelHandle<Listener>> listeners;
  loop.app().update([&](AppContext& cx) {
    for (int i = 0; i < kEmitters; ++i) {
      emitters.push_back(cx.add_model<Emitter>([](ModelContext<Emitter>&) { return Emitter{}; }));
      listeners.push_back(cx.add_model<Listener>([&](ModelContext<Listener>& lcx) {
        // The constructor runs before the next emitter is pushed, so back() is the emitter made
        // just above and each listener hears exactly one.
        lcx.subscribe_to_model(emitters.back(),
                               [](Listener& l, const ModelHandle<Emitter>&, const Emitter::Event& e,
                                  ModelContext<Listener>&) { l.sum += e.value; });
        return Listener{};
      }));
    }
  });
  for (auto _ : state) {
    // Emitting only queues an effect. All 100,000 events are queued before the first is delivered,
    // and delivery happens as this update ends, still inside the timed iteration.
    loop.app().update([&](AppContext& cx) {
      for (int round = 0; round < kEventsEach; ++round) {
        for (auto& emitter : emitters) {
          cx.update_model(emitter, [&](Emitter&, ModelContext<Emitter>& ecx) {
            ecx.emit(Emitter::Event{round});
          });
        }
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kEmitters * kEventsEach);
  loop.shut_down();
}
BENCHMARK(BM_EffectFlush)->Unit(benchmark::kMillisecond);

// One background job and its callback on the main thread, per iteration.
void BM_SpawnRoundTrip(benchmark::State& state) {
  kelmora_common::ManualClock clock;
  auto loop = make_loop(clock);
  // The handle must stay held: a task callback is dropped unrun when its entity is gone, and done
  // would then stay false.
  auto model = loop.app().update([](AppContext& cx) {
    return cx.add_model<Listener>([](ModelContext<Listener>&) { return Listener{}; });
  });
  std::vector<double> micros;
  for (auto _ : state) {
    bool done = false;
    auto start = std::chrono::steady_clock::now();
    loop.app().update([&](AppContext& cx) {
      cx.update_model(model, [&](Listener&, ModelContext<Listener>& mcx) {
        mcx.spawn_local([] { return 1; },
                        [&](Listener& l, std::optional<int> v, ModelContext<Listener>&) {
                          // An empty outcome adds nothing but still sets done, so the wait below
                          // ends either way.
                          l.sum += v.value_or(0);
                          done = true;
                        });
      });
    });
    // The wait stands outside the update, whose exclusive borrow would make the callback's own
    // update fatal. It also keeps done alive until the callback, which holds it by reference, has
    // run.
    loop.run_until([&] { return done; });
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    // With 2000 sorted samples the median is index 1000 and p99 is index 1980.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  loop.shut_down();
}
BENCHMARK(BM_SpawnRoundTrip)->Iterations(2000);

// Each salt gives its own range of numbers: with a count of 10,000, salt 0 makes 0 to 9999 and
// salt 1 makes 10000 to 19999.
std::vector<std::string> labels(int count, int frame_salt) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("label " + std::to_string(i + frame_salt * count));
  return out;
}

// A miss costs one string copy and allocation here, with no font work, so the benchmark mostly
// measures the cache itself.
std::shared_ptr<const std::string> shape(const std::string& key) {
  return std::make_shared<const std::string>(key + " shaped");
}

// 10k labels laid out per frame: all found in the cache, or all new.
void BM_LayoutCache(benchmark::State& state) {
  bool hit = state.range(0) != 0;
  // The cache starts empty, so even with repeated labels the first frame builds every entry.
  FrameCache<std::string, std::string> cache;
  int frame = 0;
  auto same = labels(10000, 0);
  std::vector<std::string> fresh;
  for (auto _ : state) {
    if (!hit) {
      // Making the new labels is kept out of the time. The salt starts at 1 and rises, so no key
      // repeats one from an earlier frame.
      state.PauseTiming();
      fresh = labels(10000, ++frame);
      state.ResumeTiming();
    }
    const auto& keys = hit ? same : fresh;
    for (const auto& key : keys) benchmark::DoNotOptimize(cache.get_or_build(key, shape));
    cache.finish_frame();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LayoutCache)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pembraui_core::core
