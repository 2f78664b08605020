#pragma once

// X11 selections (CLIPBOARD and PRIMARY) on a connection of our own: a hidden
// window, serviced on a thread of its own, answers other clients' requests while we
// own a selection, and reads what other owners offer with a time-out. Nothing here
// depends on a window system event loop being pumped, and a reader that times out
// never takes the selection over.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_common/error.hpp"

namespace pembraui::platform {

enum class SelectionKind : std::uint8_t { Clipboard, Primary };

// What an owner offers: target name ("UTF8_STRING", "text/html", "image/png", ...)
// to its bytes. Each target is answered with a property of that type.
using SelectionOffers = std::map<std::string, std::string>;

class X11Selections {
 public:
  // Connects to `display` (else $DISPLAY); an error when no X server answers.
  static kelmora_common::Result<std::unique_ptr<X11Selections>> connect(
      const std::optional<std::string>& display = std::nullopt);
  ~X11Selections();
  X11Selections(const X11Selections&) = delete;
  X11Selections& operator=(const X11Selections&) = delete;

  // Takes the selection over, offering `offers` until another client takes it.
  kelmora_common::Result<void> own(SelectionKind kind, SelectionOffers offers);
  bool owns(SelectionKind kind) const;
  // The targets the owner offers; empty when nobody owns the selection.
  kelmora_common::Result<std::vector<std::string>> targets(SelectionKind kind,
                                                           std::chrono::milliseconds timeout);
  // The owner's bytes for `target`; none when nobody owns the selection or the owner
  // refuses the target. An error when the owner does not answer within `timeout`
  // (counted as silence: every chunk of a large transfer restarts it).
  kelmora_common::Result<std::optional<std::string>> read(SelectionKind kind,
                                                          const std::string& target,
                                                          std::chrono::milliseconds timeout);
  // False once the X connection has broken; every call then fails at once.
  bool connected() const;

  struct Impl;

 private:
  explicit X11Selections(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pembraui::platform
