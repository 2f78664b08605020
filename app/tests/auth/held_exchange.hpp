#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kelmora/api/token_refresh.hpp"

namespace kelmora::testing {

// A token exchange that holds every call until the test lets it go, so a test knows a
// background job is inside the client while it destroys what the job was started by. Once
// let go, each call fails as the network would.
class HeldExchange {
 public:
  using Exchange = std::function<std::expected<api::Payload, std::string>(std::string_view)>;

  // The exchange to give the client; it shares this gate, so it stays valid however long
  // the client lives.
  Exchange exchange() const {
    return [shared = gate_](std::string_view) -> std::expected<api::Payload, std::string> {
      // Its own share, on this thread's stack: a client destroyed meanwhile takes the
      // lambda's copy with it, and only the client's own fault is then left to be seen.
      const auto gate = shared;
      std::unique_lock lock(gate->mutex);
      gate->entered = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->released; });
      return std::unexpected("network error: the test let the exchange go");
    };
  }

  bool wait_entered(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(gate_->mutex);
    return gate_->changed.wait_for(lock, timeout, [&] { return gate_->entered; });
  }

  void release() const {
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }

  ~HeldExchange() { release(); }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace kelmora::testing
