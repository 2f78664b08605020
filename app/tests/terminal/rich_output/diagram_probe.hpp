#pragma once

// A diagram renderer whose program is missing, for telling which sources a drawing asked
// to render: every render fails at once.

#include <chrono>
#include <string>
#include <thread>
#include <variant>

#include "kelmora/terminal/rich_output/diagrams.hpp"
#include "kelmora_common/testing/temp_home.hpp"

namespace kelmora::terminal::rich_output::testing {

class DiagramProbe {
 public:
  DiagramProbe() : renderer_(options(home_)) {}

  DiagramRenderer& renderer() { return renderer_; }
  // Waits until the renders that a drawing asked for have finished.
  void settle() {
    for (int i = 0; i < 500 && renderer_.in_flight() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A source asked for before answers at once; one never asked for answers pending.
  bool was_asked(const std::string& source) {
    return !std::holds_alternative<DiagramPending>(renderer_.state(source));
  }

 private:
  static DiagramRendererOptions options(const kelmora_common::testing::TempHome& home) {
    DiagramRendererOptions options;
    options.program = home.root() / "missing-renderer";
    return options;
  }
  kelmora_common::testing::TempHome home_;
  DiagramRenderer renderer_;
};

}  // namespace kelmora::terminal::rich_output::testing
