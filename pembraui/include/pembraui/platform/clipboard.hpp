#pragma once

// The system clipboard in the framework's own record (plain text, HTML, file paths,
// images), over the X11 CLIPBOARD selection, and the PRIMARY selection as its
// alternate. Writes log their failures; reads never fail, they degrade to empty parts.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pembraui/platform/x11_selections.hpp"
#include "pembraui_core/clipboard_utils.hpp"
#include "pembraui_core/core/desktop_services.hpp"

namespace pembraui::platform {

using ImageData = pembraui_core::clipboard_utils::ImageData;

using ClipboardContent = pembraui_core::core::ClipboardContent;
using SystemClipboard = pembraui_core::core::SystemClipboard;

// How long a read waits for a silent owner before it gives up (never taking the
// selection over).
inline constexpr std::chrono::milliseconds kClipboardReadTimeout{3000};

class X11Clipboard final : public SystemClipboard {
 public:
  // Without `selections` the process's own connection to $DISPLAY is used, opened
  // when first needed.
  explicit X11Clipboard(std::shared_ptr<X11Selections> selections = nullptr,
                        std::chrono::milliseconds timeout = kClipboardReadTimeout);
  void write(ClipboardContent content) override {
    write_selection(SelectionKind::Clipboard, content);
  }
  ClipboardContent read() override { return read_selection(SelectionKind::Clipboard); }
  // The PRIMARY selection: what was last selected, pasted with the middle button.
  void write_alternate(ClipboardContent content) override {
    write_selection(SelectionKind::Primary, content);
  }
  ClipboardContent read_alternate() override { return read_selection(SelectionKind::Primary); }

 private:
  void write_selection(SelectionKind kind, const ClipboardContent& content);
  ClipboardContent read_selection(SelectionKind kind);
  kelmora_common::Result<std::shared_ptr<X11Selections>> selections();
  std::shared_ptr<X11Selections> selections_;
  std::chrono::milliseconds timeout_;
};

// The process's clipboard.
X11Clipboard& system_clipboard();

// The selection targets `content` is offered as.
SelectionOffers clipboard_offers(const ClipboardContent& content);
// The local file paths of a text/uri-list; other URIs and comments are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view list);
// HTML as the selection gives it (UTF-8, or UTF-16 with a byte-order mark) as text.
std::string html_from_selection(std::string_view bytes);

}  // namespace pembraui::platform
