/*
 * Reads and writes X11 selections as ClipboardContent. Writing turns the text and optional HTML
 * into a set of target names with their bytes and hands it to an X11Selections connection. Reading
 * first asks for the owner's list of targets, then works through that list for text, HTML, file
 * paths and images. Both directions get their connection from X11Clipboard::selections, which
 * falls back to one shared across the process. A missing connection or an unreadable target list
 * is logged, and the caller sees empty content, not an error.
 */
#include "pembraui/platform/clipboard.hpp"

#include <algorithm>
#include <mutex>

#include "kelmora_common/log.hpp"
#include "kelmora_common/url_coding.hpp"
#include "kelmora_common/utf8.hpp"
#include "pembraui_core/text/char_offsets.hpp"

namespace pembraui::platform {

namespace {

namespace common = kelmora_common;
constexpr std::string_view kClipboardLog = "pembraui::platform::clipboard";

// Text targets in the order a reader prefers them.
constexpr std::string_view kUtf8Targets[] = {"UTF8_STRING", "text/plain;charset=utf-8"};
constexpr std::string_view kLatin1Target = "STRING";
constexpr std::string_view kHtmlTarget = "text/html";
constexpr std::string_view kUriListTarget = "text/uri-list";
// The image formats the framework keeps as they are.
constexpr std::string_view kImageTargets[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};

// Latin-1 byte values equal the first 256 code points, so each byte is encoded as the code point
// of the same number: 0xE9 becomes U+00E9. The loop variable is unsigned because a plain char may
// be negative from 0x80 up and would convert to a huge code point.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) common::append_utf8(out, c);
  return out;
}

// STRING is Latin-1: what it cannot hold becomes "?".
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    // decode_utf8 moves pos past the character it reads; the loop has no increment of its own.
    // U+00E9 gives the single byte 0xE9, while U+20AC is above 0xFF and gives "?".
    char32_t c = pembraui_core::text::decode_utf8(text, pos);
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

// Empty text counts as blank too.
bool blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (!common::is_unicode_white_space(pembraui_core::text::decode_utf8(text, pos))) {
      return false;
    }
  }
  return true;
}

bool offered(const std::vector<std::string>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

SelectionOffers text_offers(const std::string& text) {
  SelectionOffers offers;
  for (auto target : kUtf8Targets) offers.emplace(target, text);
  offers.emplace("text/plain", text);
  offers.emplace(kLatin1Target, utf8_to_latin1(text));
  return offers;
}

// The owner's bytes for `target`, none when it is not offered or not given.
std::optional<std::string> fetch(X11Selections& selections, SelectionKind kind,
                                 const std::vector<std::string>& targets, std::string_view target,
                                 std::chrono::milliseconds timeout) {
  // A failed read is logged and then looks just like a target that was not offered, so callers
  // move on to their next choice.
  if (!offered(targets, target)) return std::nullopt;
  auto value = selections.read(kind, std::string(target), timeout);
  if (!value) {
    common::log_debug(kClipboardLog, "{}", value.error().message());
    return std::nullopt;
  }
  return *value;
}

// Stops at the first target that yields a value, even an empty one. The full timeout is passed to
// each read, so the waits for several targets can add up.
std::optional<std::string> text_of(X11Selections& selections, SelectionKind kind,
                                   const std::vector<std::string>& targets,
                                   std::chrono::milliseconds timeout) {
  for (auto target : kUtf8Targets) {
    if (auto bytes = fetch(selections, kind, targets, target, timeout)) {
      return common::utf8_lossy(*bytes);
    }
  }
  if (auto bytes = fetch(selections, kind, targets, kLatin1Target, timeout)) {
    return latin1_to_utf8(*bytes);
  }
  return std::nullopt;
}

// Lends the selection to read_clipboard_image. It keeps references to the connection and the
// target list, so both must outlive it; read_selection holds them for its whole call.
class SelectionImageSource final : public pembraui_core::clipboard_utils::ClipboardImageSource {
 public:
  SelectionImageSource(X11Selections& selections, SelectionKind kind,
                       const std::vector<std::string>& targets, std::chrono::milliseconds timeout)
      : selections_(selections), kind_(kind), targets_(targets), timeout_(timeout) {}

  common::Result<std::optional<pembraui_core::clipboard_utils::RawClipboardImage>> image()
      override {
    for (auto target : kImageTargets) {
      if (!offered(targets_, target)) continue;
      auto bytes = selections_.read(kind_, std::string(target), timeout_);
      // Unlike in fetch, a failed read ends the search and passes the error on, while a target
      // without a value lets the next format have its turn.
      if (!bytes) return std::unexpected(bytes.error());
      if (!*bytes) continue;
      // An encoded file: the framework finds its format from its signature.
      return pembraui_core::clipboard_utils::RawClipboardImage{
          std::vector<std::uint8_t>((*bytes)->begin(), (*bytes)->end()), 0, 0};
    }
    return std::nullopt;
  }

 private:
  X11Selections& selections_;
  SelectionKind kind_;
  const std::vector<std::string>& targets_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

SelectionOffers clipboard_offers(const ClipboardContent& content) {
  auto offers = text_offers(content.plain_text);
  if (content.html) offers.emplace(kHtmlTarget, *content.html);
  return offers;
}

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    auto end = list.find('\n');
    auto line = list.substr(0, end);
    // The last line may lack a newline; emptying the list then ends the loop.
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#' || !line.starts_with("file://")) continue;
    line.remove_prefix(7);
    // Only this machine's files: an empty host or localhost.
    auto slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    auto host = line.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    // Decoding comes after the host has been split off, so an escaped "%2F" cannot shift the
    // boundary between host and path.
    auto path = common::percent_decode(line.substr(slash));
    paths.push_back(common::utf8_lossy(path));
  }
  return paths;
}

// A byte order mark selects UTF-16 in the matching byte order; without one the bytes are taken as
// UTF-8, less any trailing NULs.
std::string html_from_selection(std::string_view bytes) {
  bool little = bytes.starts_with("\xFF\xFE");
  bool big = bytes.starts_with("\xFE\xFF");
  if (!little && !big) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    return common::utf8_lossy(bytes);
  }
  std::string out;
  auto unit = [&](std::size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? (b << 8 | a) : (a << 8 | b);
  };
  // Starts behind the two-byte mark. The bound keeps both bytes of a unit in range, so an odd byte
  // at the end is dropped.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // A high surrogate needs a whole second unit after it. As the last unit it fails this test and
    // becomes U+FFFD in the branch below.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      char32_t next = unit(i + 2);
      if (next >= 0xDC00 && next < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of 2 skips the low half, which would otherwise be read again as a lone
        // surrogate.
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c == 0) continue;
    common::append_utf8(out, c);
  }
  return out;
}

X11Clipboard::X11Clipboard(std::shared_ptr<X11Selections> selections,
                           std::chrono::milliseconds timeout)
    : selections_(std::move(selections)), timeout_(timeout) {}

// A live connection given to the constructor wins. Otherwise the shared one is used; it is not
// stored in selections_, so the choice is made anew on each call.
common::Result<std::shared_ptr<X11Selections>> X11Clipboard::selections() {
  if (selections_ && selections_->connected()) return selections_;
  // Our own connection; a broken one (the X server restarted) is opened afresh.
  static std::mutex mutex;
  static std::shared_ptr<X11Selections> shared;
  // Held while connecting, so threads that arrive together end up with one connection, not one
  // each.
  std::lock_guard lock(mutex);
  if (!shared || !shared->connected()) {
    auto opened = X11Selections::connect();
    if (!opened) return std::unexpected(opened.error());
    shared = std::move(*opened);
  }
  return shared;
}

void X11Clipboard::write_selection(SelectionKind kind, const ClipboardContent& content) {
  std::string_view failure =
      content.html ? "Unable to set clipboard HTML: " : "Unable to set clipboard text: ";
  auto selections = this->selections();
  // A missing connection and a refused ownership both end up in owned, so one log line covers
  // either failure.
  auto owned = selections ? (*selections)->own(kind, clipboard_offers(content))
                          : common::Result<void>(std::unexpected(selections.error()));
  if (!owned) common::log_warn(kClipboardLog, "{}{}", failure, owned.error().message());
}

ClipboardContent X11Clipboard::read_selection(SelectionKind kind) {
  ClipboardContent content;
  auto selections = this->selections();
  if (!selections) {
    common::log_debug(kClipboardLog, "{}", selections.error().message());
    return content;
  }
  auto& x = **selections;
  auto targets = x.targets(kind, timeout_);
  if (!targets) {
    // An owner that does not even list its formats is given up on as a whole.
    common::log_warn(kClipboardLog, "Unable to read the clipboard: {}", targets.error().message());
    return content;
  }
  // The order matters from here on: the HTML may supply the plain text, and the image step takes
  // both in their final form.
  content.plain_text = text_of(x, kind, *targets, timeout_).value_or("");
  if (auto html = fetch(x, kind, *targets, kHtmlTarget, timeout_)) {
    auto text = html_from_selection(*html);
    if (!text.empty()) content.html = std::move(text);
  }
  // Some owners give HTML without usable text. The derived text replaces the original just when it
  // has something visible in it.
  if (blank(content.plain_text) && content.html) {
    auto derived = pembraui_core::clipboard_utils::html_to_plain_text(*content.html);
    if (!blank(derived)) content.plain_text = std::move(derived);
  }
  if (auto list = fetch(x, kind, *targets, kUriListTarget, timeout_)) {
    content.paths = paths_from_uri_list(*list);
  }
  SelectionImageSource images(x, kind, *targets, timeout_);
  content.images = pembraui_core::clipboard_utils::read_clipboard_image(images, content.html,
                                                                        content.plain_text);
  return content;
}

// Built on the first call and the same object for every caller; the language makes that first
// construction thread-safe.
X11Clipboard& system_clipboard() {
  static X11Clipboard clipboard;
  return clipboard;
}

}  // namespace pembraui::platform
