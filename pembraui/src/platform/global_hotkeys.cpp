/*
 * Registers system-wide hotkeys on X11 by grabbing keys on the root window, and calls a callback
 * with the stored keystroke when a grabbed key is released. A keystroke becomes a key code, an X
 * keysym and a numeric id; the id links the grabs, which are looked up by keycode and modifiers,
 * to the table of registered keystrokes. The X connection and its event thread are made at the
 * first valid registration and then kept. Callers and the event thread share one mutex, which
 * guards both the grabs and the table.
 */
#include "pembraui/platform/global_hotkeys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui::platform {

namespace {

namespace common = kelmora_common;
using pembraui_core::core::Keystroke;
constexpr std::string_view kGlobalHotkeysLog = "pembraui::platform::global_hotkeys";

// Events from XCB are allocated with malloc, so they must go back through free and not delete.
struct FreeEvent {
  void operator()(xcb_generic_event_t* e) const { std::free(e); }
};
using HotkeyEventPtr = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

// The code is a view, so its text has to outlive the entry.
struct CodeEntry {
  std::string_view code;
  std::uint32_t keysym;
};

// The codes hotkeys can use, with the X keysym of each; a code's place in this list
// is its number in a hotkey id.
std::vector<CodeEntry> build_codes() {
  std::vector<CodeEntry> codes;
  // Static because the entries hold views into these strings; with local arrays the views would
  // dangle once the function returns.
  static const std::array<std::string, 26> letters = [] {
    std::array<std::string, 26> out;
    for (int i = 0; i < 26; ++i)
      out[static_cast<std::size_t>(i)] = fmt::format("Key{}", static_cast<char>('A' + i));
    return out;
  }();
  static const std::array<std::string, 10> digits = [] {
    std::array<std::string, 10> out;
    for (int i = 0; i < 10; ++i) out[static_cast<std::size_t>(i)] = fmt::format("Digit{}", i);
    return out;
  }();
  static const std::array<std::string, 20> functions = [] {
    std::array<std::string, 20> out;
    for (int i = 0; i < 20; ++i) out[static_cast<std::size_t>(i)] = fmt::format("F{}", i + 1);
    return out;
  }();
  // The order of these blocks fixes the numbers: letters take 0 to 25, digits 26 to 35, function
  // keys 36 to 55 and the named keys follow from 56. F5 is thus number 40, with keysym 0xffbe + 4
  // = 0xffc2.
  for (std::uint32_t i = 0; i < 26; ++i) codes.push_back({letters[i], 0x61 + i});
  for (std::uint32_t i = 0; i < 10; ++i) codes.push_back({digits[i], 0x30 + i});
  for (std::uint32_t i = 0; i < 20; ++i) codes.push_back({functions[i], 0xffbe + i});
  const CodeEntry named[] = {
      {"Backquote", 0x60},     {"Backslash", 0x5c},   {"BracketLeft", 0x5b}, {"BracketRight", 0x5d},
      {"Comma", 0x2c},         {"Period", 0x2e},      {"Minus", 0x2d},       {"Equal", 0x3d},
      {"Quote", 0x27},         {"Semicolon", 0x3b},   {"Slash", 0x2f},       {"Space", 0x20},
      {"Tab", 0xff09},         {"ArrowUp", 0xff52},   {"ArrowDown", 0xff54}, {"ArrowLeft", 0xff51},
      {"ArrowRight", 0xff53},  {"Home", 0xff50},      {"End", 0xff57},       {"PageUp", 0xff55},
      {"PageDown", 0xff56},    {"Insert", 0xff63},    {"Delete", 0xffff},    {"Enter", 0xff0d},
      {"NumpadEnter", 0xff8d}, {"Backspace", 0xff08}, {"Escape", 0xff1b},
  };
  codes.insert(codes.end(), std::begin(named), std::end(named));
  return codes;
}

// Built once, on first use, and not changed afterwards, so the positions and the views stay valid
// for the rest of the program.
const std::vector<CodeEntry>& codes() {
  static const std::vector<CodeEntry> list = build_codes();
  return list;
}

// Maps a key name to the code of the physical key, and returns nothing for a name it does not
// know. Both characters of a shifted pair lead to the same key, as with "-" and "_". Shift is not
// implied by the character; it has to be set on the keystroke itself.
std::optional<std::string> code_of(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    if (c >= 'a' && c <= 'z') return fmt::format("Key{}", static_cast<char>(c - 'a' + 'A'));
    if (c >= 'A' && c <= 'Z') return fmt::format("Key{}", c);
    if (c >= '0' && c <= '9') return fmt::format("Digit{}", c);
    // The shifted digits of a US layout.
    constexpr std::string_view shifted = ")!@#$%^&*(";
    // The position in the string is the digit: "%" stands at 5 and gives Digit5.
    if (auto at = shifted.find(c); at != std::string_view::npos) return fmt::format("Digit{}", at);
    constexpr std::pair<std::string_view, std::string_view> punctuation[] = {
        {"`~", "Backquote"}, {"\\|", "Backslash"}, {"[{", "BracketLeft"}, {"]}", "BracketRight"},
        {",<", "Comma"},     {".>", "Period"},     {"-_", "Minus"},       {"=+", "Equal"},
        {"'\"", "Quote"},    {";", "Semicolon"},   {"/?", "Slash"},       {" ", "Space"},
        {"\t", "Tab"},
    };
    for (const auto& [chars, code] : punctuation) {
      if (chars.find(c) != std::string_view::npos) return std::string(code);
    }
    return std::nullopt;
  }
  constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"tab", "Tab"},
      {"up", "ArrowUp"},
      {"down", "ArrowDown"},
      {"left", "ArrowLeft"},
      {"right", "ArrowRight"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"insert", "Insert"},
      {"delete", "Delete"},
      {"enter", "Enter"},
      {"numpadenter", "NumpadEnter"},
      {"backspace", "Backspace"},
      {"escape", "Escape"},
  };
  for (const auto& [name, code] : names) {
    if (key == name) return std::string(code);
  }
  // A lone "f" was handled above as a letter, so two or three characters remain for f1 to f20.
  // "f12" gives 12; "f21" is out of range and "f05" is refused for its leading zero.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 20 && key[1] != '0') return fmt::format("F{}", n);
  }
  return std::nullopt;
}

// A linear search over a short list. The result is both the position in codes() and the low part
// of a hotkey id.
std::optional<std::uint32_t> code_index(std::string_view code) {
  const auto& list = codes();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].code == code) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// X modifier masks of our modifier bits.
std::uint16_t x_modifiers(std::uint32_t modifiers) {
  // Alt is taken to be Mod1 and Super to be Mod4. Control with Alt gives 4 | 8 = 12.
  std::uint16_t mask = 0;
  if (modifiers & kHotkeyShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kHotkeyControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kHotkeyAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kHotkeySuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

// Caps Lock and Num Lock must not stop a hotkey, so each is grabbed with and without.
constexpr std::uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

}  // namespace

// The same key and modifiers give the same id each time, which is how unregistering finds what
// registering stored. An unknown key is an error.
common::Result<SystemHotkey> keystroke_to_hotkey(const Keystroke& k) {
  auto code = code_of(k.key);
  auto index = code ? code_index(*code) : std::nullopt;
  if (!index) return std::unexpected(common::Error("Invalid global hotkey: " + k.key));
  std::uint32_t modifiers = 0;
  if (k.ctrl) modifiers |= kHotkeyControl;
  if (k.alt) modifiers |= kHotkeyAlt;
  if (k.shift) modifiers |= kHotkeyShift;
  // cmd and meta end in the same bit, so cmd-a and meta-a are one hotkey with one id.
  if (k.cmd || k.meta) modifiers |= kHotkeySuper;
  // The modifier bits sit above bit 16 and the code number below, so the two cannot overlap. "a"
  // without modifiers has id 0, which makes 0 a valid id and no marker for a missing one.
  return SystemHotkey{modifiers, *code, (modifiers << 16) | *index};
}

// Writes the modifiers in a fixed order, so ctrl and shift with "a" always read "ctrl-shift-a".
// Unlike the id, the text keeps cmd and meta apart.
std::string hotkey_text(const Keystroke& k) {
  std::string out;
  for (auto [on, word] :
       {std::pair{k.ctrl, "ctrl"}, std::pair{k.alt, "alt"}, std::pair{k.shift, "shift"},
        std::pair{k.cmd, "cmd"}, std::pair{k.meta, "meta"}}) {
    if (on) out += std::string(word) + "-";
  }
  return out + k.key;
}

struct GlobalHotkeys::Grabber {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  int wake_fd = -1;
  // Atomic because the event thread reads it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread thread;
  // (keycode, X modifiers) to hotkey id; touched under the table's mutex.
  std::map<std::pair<xcb_keycode_t, std::uint16_t>, std::uint32_t> grabs;

  // The thread uses conn and wake_fd, so it is joined before either is released. The flag is set
  // before the write, because poll has no time limit and the thread must find the flag set when it
  // returns. A Grabber whose connection failed has no thread and skips that part.
  ~Grabber() {
    if (thread.joinable()) {
      stopping = true;
      std::uint64_t one = 1;
      (void)!::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (conn) xcb_disconnect(conn);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Finds the keycodes that carry the keysym in any column of the keyboard map. There can be
  // several, as when two keys produce the same symbol, and all of them are returned. Without a
  // reply from the server the list is empty.
  std::vector<xcb_keycode_t> keycodes(std::uint32_t keysym) {
    std::vector<xcb_keycode_t> out;
    const auto* setup = xcb_get_setup(conn);
    // The protocol keeps keycodes between 8 and 255, so the count is at most 248 and fits the
    // byte.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
    if (!reply) return out;
    auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
    int per = reply->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < per; ++j) {
        // The map is a flat table with a row of per keysyms for each keycode, starting at
        // min_keycode: with a minimum of 8, row 30 is keycode 38.
        if (syms[i * per + j] == keysym) {
          out.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + i));
          // One match is enough; going on could list the same keycode twice.
          break;
        }
      }
    }
    std::free(reply);
    return out;
  }

  // Grabs or releases every keycode of the hotkey with each lock combination.
  void set_grab(const SystemHotkey& hotkey, bool grab) {
    // The caller must hold the table's mutex, because grabs is changed below while the event
    // thread may be looking things up.
    auto index = code_index(hotkey.code);
    if (!index) return;
    auto mods = x_modifiers(hotkey.modifiers);
    for (auto keycode : keycodes(codes()[*index].keysym)) {
      for (auto lock : kLockCombinations) {
        auto mask = static_cast<std::uint16_t>(mods | lock);
        if (grab) {
          // The checked form lets the refusal be read right here, at the cost of a round trip to
          // the server for each combination.
          auto cookie = xcb_grab_key_checked(conn, 1, root, mask, keycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
          if (auto* error = xcb_request_check(conn, cookie)) {
            // Another program holds the combination; it stays inactive for us.
            common::log_debug(kGlobalHotkeysLog, "the X server refused the key grab ({})",
                              error->error_code);
            std::free(error);
          }
        } else {
          xcb_ungrab_key(conn, keycode, root, mask);
        }
      }
      if (grab) {
        // Stored without the lock bits, because run strips them from an event before it looks
        // here. One entry thus serves all four lock combinations.
        grabs[{keycode, mods}] = hotkey.id;
      } else {
        grabs.erase({keycode, mods});
      }
    }
    xcb_flush(conn);
    // Our replies may have carried events into XCB's queue behind the thread's back.
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  // Body of the event thread. A hotkey is chosen at the press and fired at the release of the same
  // key, once per press however long the key is held. fired points into the GlobalHotkeys object,
  // so the thread has to end before that object's callback is destroyed.
  void run(std::shared_ptr<std::mutex> mutex,
           std::shared_ptr<std::map<std::uint32_t, Keystroke>> table,
           const std::function<void(const Keystroke&)>* fired) {
    constexpr std::uint16_t kIgnored = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    // The grabbed key that is down and the hotkey it started.
    std::optional<std::pair<xcb_keycode_t, std::uint32_t>> held;
    while (!stopping && !xcb_connection_has_error(conn)) {
      std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(conn), POLLIN, 0},
                                pollfd{wake_fd, POLLIN, 0}};
      (void)::poll(fds.data(), fds.size(), -1);
      // Holds an event that was read ahead while handling a release. It is taken before new ones,
      // so events keep their order.
      std::deque<HotkeyEventPtr> pending;
      for (;;) {
        HotkeyEventPtr event;
        if (!pending.empty()) {
          event = std::move(pending.front());
          pending.pop_front();
        } else {
          event.reset(xcb_poll_for_event(conn));
        }
        if (!event) break;
        // The top bit marks events sent by another client; masking it leaves the plain type.
        auto type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
          // The combination is judged at the press; modifiers may go up before the key.
          auto* press = reinterpret_cast<xcb_key_press_event_t*>(event.get());
          // Bits above the low eight are mouse buttons. Control with Num Lock on arrives as 4 | 16
          // = 20 and becomes 4, the form used as a key in grabs.
          auto mods = static_cast<std::uint16_t>(press->state & 0xff & ~kIgnored);
          std::lock_guard lock(*mutex);
          auto grab = grabs.find({press->detail, mods});
          if (grab != grabs.end()) held = {press->detail, grab->second};
          continue;
        }
        if (type != XCB_KEY_RELEASE) continue;
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(event.get());
        // A key held down repeats as a release and a press at the same moment.
        if (HotkeyEventPtr next{xcb_poll_for_queued_event(conn)}) {
          auto* press = reinterpret_cast<xcb_key_press_event_t*>(next.get());
          if ((next->response_type & 0x7f) == XCB_KEY_PRESS && press->detail == release->detail &&
              press->time == release->time) {
            continue;
          }
          pending.push_back(std::move(next));
        }
        // Releases of other keys do not fire or clear the held hotkey.
        if (!held || held->first != release->detail) continue;
        // Cleared before the call, so one press can fire at most once.
        auto id = std::exchange(held, std::nullopt)->second;
        std::lock_guard lock(*mutex);
        // A hotkey unregistered while its key was down is no longer in the table and does not
        // fire. The callback runs on this thread with the mutex held, so it must not call
        // register_hotkey, unregister_hotkey or registered, which take the same mutex.
        if (auto it = table->find(id); it != table->end()) (*fired)(it->second);
      }
    }
  }
};

GlobalHotkeys::GlobalHotkeys(std::function<void(const Keystroke&)> fired)
    : fired_(std::move(fired)) {}

GlobalHotkeys::~GlobalHotkeys() = default;

// Makes the connection and thread on first use and returns the same Grabber later. It works on
// members outside the mutex, so registrations must not run at the same time on several threads.
common::Result<GlobalHotkeys::Grabber*> GlobalHotkeys::grabber() {
  if (grabber_) return grabber_.get();
  if (unavailable_) return std::unexpected(*unavailable_);
  auto grabber = std::make_unique<Grabber>();
  int screen_number = 0;
  grabber->conn = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns an object even on failure, and the Grabber's destructor disconnects it.
  // The error is kept, so later calls fail at once without trying to connect again.
  if (xcb_connection_has_error(grabber->conn)) {
    unavailable_ = common::Error("register global hotkey",
                                 "global hotkeys are unavailable: they need an X11 display");
    return std::unexpected(*unavailable_);
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(grabber->conn));
  // Steps to the screen named by the display setting; its root window is where the keys are
  // grabbed.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  grabber->root = roots.data->root;
  grabber->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto* raw = grabber.get();
  grabber->thread = common::spawn_thread(
      "global-hotkeys",
      [raw, mutex = mutex_, table = table_, fired = &fired_] { raw->run(mutex, table, fired); });
  grabber_ = std::move(grabber);
  return grabber_.get();
}

common::Result<void> GlobalHotkeys::register_hotkey(Keystroke keystroke) {
  auto hotkey = keystroke_to_hotkey(keystroke);
  if (!hotkey) {
    common::log_error(kGlobalHotkeysLog, "invalid global hotkey: {}", hotkey.error().message());
    return std::unexpected(hotkey.error());
  }
  auto grabber = this->grabber();
  if (!grabber) {
    common::log_error(kGlobalHotkeysLog, "{}", grabber.error().message());
    return std::unexpected(grabber.error());
  }
  // Held over both the grab and the table entry, so the event thread cannot act on one without the
  // other. Registering a hotkey again replaces its stored keystroke under the same id.
  std::lock_guard lock(*mutex_);
  (*grabber)->set_grab(*hotkey, true);
  (*table_)[hotkey->id] = std::move(keystroke);
  return {};
}

void GlobalHotkeys::unregister_hotkey(const Keystroke& keystroke) {
  auto hotkey = keystroke_to_hotkey(keystroke);
  if (!hotkey) {
    common::log_error(kGlobalHotkeysLog, "invalid global hotkey: {}", hotkey.error().message());
    return;
  }
  std::lock_guard lock(*mutex_);
  // A hotkey that is not registered is left alone, so no key is released for it.
  if (!table_->erase(hotkey->id)) return;
  if (grabber_) grabber_->set_grab(*hotkey, false);
}

// Counts distinct ids, so cmd-a and meta-a together count as one.
std::size_t GlobalHotkeys::registered() const {
  std::lock_guard lock(*mutex_);
  return table_->size();
}

}  // namespace pembraui::platform
