/*
 * Drains a pipeline channel into a vector and sorts out what arrived: pings, the stream's own
 * events, or the first error.
 */
#pragma once

#include <chrono>
#include <vector>

#include "kelmora/agent/pipeline/events.hpp"
#include "kelmora_common/channel.hpp"

namespace kelmora::agent::pipeline::testing {

// Every message until the channel closes (or a generous deadline passes).
inline std::vector<PipelineMsg> collect(kelmora_common::Receiver<PipelineMsg>& receiver) {
  std::vector<PipelineMsg> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The closed state is looked at only after a wait brought nothing, so messages still queued at
    // closing are collected first. The short wait keeps the 30 second deadline effective on a
    // silent channel.
    auto msg = receiver.recv_for(std::chrono::milliseconds(200));
    if (msg) {
      out.push_back(std::move(*msg));
    } else if (receiver.is_closed()) {
      break;
    }
  }
  return out;
}

inline int count_pings(const std::vector<PipelineMsg>& msgs) {
  int n = 0;
  for (const auto& m : msgs) {
    if (auto* e = std::get_if<PipelineEvent>(&m); e && is_ping_marker(*e)) ++n;
  }
  return n;
}

// The stream's own events, markers left out.
inline std::vector<PipelineEvent> events_of(const std::vector<PipelineMsg>& msgs) {
  std::vector<PipelineEvent> out;
  for (const auto& m : msgs) {
    auto* e = std::get_if<PipelineEvent>(&m);
    if (e && !is_ping_marker(*e) && !marker_task_id(*e)) out.push_back(*e);
  }
  return out;
}

// The pointer refers into the given vector, so it must not outlive it; null means no error was
// sent.
inline const PipelineError* failure_of(const std::vector<PipelineMsg>& msgs) {
  for (const auto& m : msgs) {
    if (auto* f = std::get_if<PipelineError>(&m)) return f;
  }
  return nullptr;
}

}  // namespace kelmora::agent::pipeline::testing
