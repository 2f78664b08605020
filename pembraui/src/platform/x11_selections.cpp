// The selection service talks XCB rather than Xlib: Xlib reports protocol errors
// through one process-wide handler (which SDL replaces with its own, ending the
// process on errors it does not expect), while a requestor window that vanishes in
// the middle of a transfer is an everyday event here. XCB hands errors back per
// connection, and its connection may be used from our service thread alone without
// any locking of Xlib's.

#include "pembraui/platform/x11_selections.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui::platform {

namespace {

namespace common = kelmora_common;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kX11SelectionsLog = "pembraui::platform::x11_selections";
// Values above this travel in chunks (the INCR protocol); each chunk is one request.
constexpr std::size_t kMaxChunk = 256 * 1024;
// A reader that stops taking chunks of a large value is given up after this.
constexpr auto kTransferSilence = std::chrono::seconds(30);
// Reads rotate through these properties, so a late answer to a read that timed out
// is never taken for the answer to the next one.
constexpr std::size_t kReadProperties = 4;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;
using EventPtr = std::unique_ptr<xcb_generic_event_t, FreeReply>;

std::size_t index_of(SelectionKind kind) {
  return kind == SelectionKind::Clipboard ? 0 : 1;
}

struct OwnCommand {
  SelectionKind kind;
  SelectionOffers offers;
  std::promise<common::Result<void>> done;
};

struct ReadCommand {
  SelectionKind kind;
  std::string target;
  // The owner's TARGETS answer, turned into names joined by NUL bytes.
  bool as_target_names = false;
  std::chrono::milliseconds timeout;
  std::promise<common::Result<std::optional<std::string>>> done;
};

using Command = std::variant<OwnCommand, ReadCommand>;

}  // namespace

struct X11Selections::Impl {
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  int wake_fd = -1;
  std::size_t chunk = kMaxChunk;
  std::thread thread;

  std::mutex mutex;
  std::deque<Command> commands;
  bool stopping = false;
  std::atomic<bool> broken{false};
  std::array<std::atomic<bool>, 2> owned{};

  // Everything below belongs to the service thread.
  struct Atoms {
    xcb_atom_t selection[2] = {XCB_ATOM_NONE, XCB_ATOM_PRIMARY};
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t timestamp = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t clock_property = XCB_ATOM_NONE;
    std::array<xcb_atom_t, kReadProperties> read_property{};
  } atoms;
  std::map<std::string, xcb_atom_t> atom_by_name;
  std::map<xcb_atom_t, std::string> name_by_atom;

  struct Ownership {
    bool active = false;
    xcb_timestamp_t time = 0;
    std::shared_ptr<const SelectionOffers> offers;
    std::map<xcb_atom_t, std::string> targets;
  };
  std::array<Ownership, 2> owners;

  // A large value on its way to a reader, one chunk per deletion of its property.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const SelectionOffers> offers;
    const std::string* data;
    std::size_t offset = 0;
    SteadyClock::time_point deadline;
  };
  std::vector<Transfer> transfers;

  struct ActiveRead {
    ReadCommand command;
    xcb_atom_t selection;
    xcb_atom_t target;
    xcb_atom_t property;
    bool incremental = false;
    std::string bytes;
    SteadyClock::time_point deadline;
  };
  std::optional<ActiveRead> reading;
  std::deque<ReadCommand> waiting_reads;
  std::size_t next_property = 0;
  std::deque<EventPtr> stash;

  ~Impl() {
    if (conn) xcb_disconnect(conn);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  xcb_atom_t atom(const std::string& name) {
    if (auto it = atom_by_name.find(name); it != atom_by_name.end()) return it->second;
    auto cookie = xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn, cookie, nullptr));
    if (!reply) return XCB_ATOM_NONE;
    atom_by_name[name] = reply->atom;
    name_by_atom[reply->atom] = name;
    return reply->atom;
  }

  // Names of `list`, asked for together so they cost one round trip.
  std::vector<std::string> atom_names(const std::vector<xcb_atom_t>& list) {
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (auto a : list) {
      if (a != XCB_ATOM_NONE && !name_by_atom.contains(a)) {
        asked.emplace_back(a, xcb_get_atom_name(conn, a));
      }
    }
    for (auto& [a, cookie] : asked) {
      Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(conn, cookie, nullptr));
      if (!reply) continue;
      std::string name(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
      atom_by_name[name] = a;
      name_by_atom[a] = std::move(name);
    }
    std::vector<std::string> names;
    for (auto a : list) {
      if (auto it = name_by_atom.find(a); it != name_by_atom.end()) names.push_back(it->second);
    }
    return names;
  }

  // The server's clock, read from the notice of a change to our own property: an
  // owner must name the time it took a selection at.
  std::optional<xcb_timestamp_t> server_time() {
    xcb_change_property(conn, XCB_PROP_MODE_APPEND, window, atoms.clock_property, XCB_ATOM_INTEGER,
                        32, 0, nullptr);
    xcb_flush(conn);
    while (auto* raw = xcb_wait_for_event(conn)) {
      EventPtr event(raw);
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        auto* notice = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
        if (notice->window == window && notice->atom == atoms.clock_property) return notice->time;
      }
      stash.push_back(std::move(event));
    }
    return std::nullopt;
  }

  void run() {
    for (;;) {
      drain_events();
      std::deque<Command> work;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        work.swap(commands);
        stop = stopping;
      }
      for (auto& command : work) {
        std::visit([&](auto& c) { handle(c); }, command);
      }
      drain_events();
      expire(SteadyClock::now());
      xcb_flush(conn);
      if (xcb_connection_has_error(conn)) {
        common::log_warn(kX11SelectionsLog, "the X connection of the selection service broke");
        broken = true;
        fail_all("the X connection broke");
        return;
      }
      if (stop) {
        fail_all("the selection service stopped");
        return;
      }
      if (!stash.empty()) continue;
      if (auto* queued = xcb_poll_for_queued_event(conn)) {
        stash.emplace_back(queued);
        continue;
      }
      std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(conn), POLLIN, 0},
                                pollfd{wake_fd, POLLIN, 0}};
      (void)::poll(fds.data(), fds.size(), poll_timeout());
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
    }
  }

  int poll_timeout() const {
    std::optional<SteadyClock::time_point> next;
    auto consider = [&](SteadyClock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (reading) consider(reading->deadline);
    for (const auto& t : transfers) consider(t.deadline);
    if (!next) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }

  void drain_events() {
    for (;;) {
      EventPtr event;
      if (!stash.empty()) {
        event = std::move(stash.front());
        stash.pop_front();
      } else {
        event.reset(xcb_poll_for_event(conn));
      }
      if (!event) return;
      handle_event(*event);
    }
  }

  void handle_event(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case 0: {
        const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
        // Mostly a requestor window that went away in the middle of an answer.
        common::log_debug(kX11SelectionsLog, "X error {} for request {}", error.error_code,
                          error.major_code);
        return;
      }
      case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        return;
      case XCB_SELECTION_CLEAR: {
        const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        for (std::size_t i = 0; i < 2; ++i) {
          if (atoms.selection[i] == clear.selection && owners[i].active) {
            owners[i] = {};
            owned[i] = false;
          }
        }
        return;
      }
      case XCB_SELECTION_NOTIFY:
        on_selection_notify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
        return;
      case XCB_PROPERTY_NOTIFY:
        on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        return;
      default:
        return;
    }
  }

  // ---- owner side ----

  void handle(OwnCommand& command) {
    auto i = index_of(command.kind);
    auto time = server_time();
    if (!time) {
      command.done.set_value(common::fail("take the selection", "the X connection broke"));
      return;
    }
    Ownership next;
    next.time = *time;
    next.offers = std::make_shared<const SelectionOffers>(std::move(command.offers));
    for (const auto& [name, _] : *next.offers) next.targets[atom(name)] = name;
    xcb_set_selection_owner(conn, window, atoms.selection[i], *time);
    Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        conn, xcb_get_selection_owner(conn, atoms.selection[i]), nullptr));
    if (!reply || reply->owner != window) {
      command.done.set_value(common::fail("take the selection", "the X server kept another owner"));
      return;
    }
    next.active = true;
    owners[i] = std::move(next);
    owned[i] = true;
    command.done.set_value({});
  }

  std::optional<std::size_t> selection_index(xcb_atom_t selection) const {
    for (std::size_t i = 0; i < 2; ++i) {
      if (atoms.selection[i] == selection) return i;
    }
    return std::nullopt;
  }

  void answer(const xcb_selection_request_event_t& request) {
    // Clients from before the current conventions leave the property out.
    xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    bool given = false;
    if (auto i = selection_index(request.selection)) {
      const auto& owner = owners[*i];
      if (owner.active && (request.time == XCB_CURRENT_TIME || request.time >= owner.time)) {
        given = provide(owner, request.requestor, property, request.target);
      }
    }
    notify(request, given ? property : xcb_atom_t{XCB_ATOM_NONE});
  }

  bool provide(const Ownership& owner, xcb_window_t requestor, xcb_atom_t property,
               xcb_atom_t target) {
    if (target == atoms.targets) {
      std::vector<xcb_atom_t> list{atoms.targets, atoms.timestamp};
      for (const auto& [a, _] : owner.targets) list.push_back(a);
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      return true;
    }
    if (target == atoms.timestamp) {
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &owner.time);
      return true;
    }
    auto it = owner.targets.find(target);
    if (it == owner.targets.end()) return false;
    const std::string& data = owner.offers->at(it->second);
    if (data.size() <= chunk) {
      xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, target, 8,
                          static_cast<std::uint32_t>(data.size()), data.data());
      return true;
    }
    // The reader's deletions of the property pace the chunks, so watch them before
    // the reader can see the announcement.
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn, requestor, XCB_CW_EVENT_MASK, &mask);
    auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, requestor, property, atoms.incr, 32, 1, &size);
    std::erase_if(transfers, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers.push_back(Transfer{requestor, property, target, owner.offers, &data, 0,
                                 SteadyClock::now() + kTransferSilence});
    return true;
  }

  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    // The server copies 32 bytes, more than the notice's own size.
    alignas(xcb_selection_notify_event_t) std::array<char, 32> buffer{};
    auto* notice = reinterpret_cast<xcb_selection_notify_event_t*>(buffer.data());
    notice->response_type = XCB_SELECTION_NOTIFY;
    notice->time = request.time;
    notice->requestor = request.requestor;
    notice->selection = request.selection;
    notice->target = request.target;
    notice->property = property;
    xcb_send_event(conn, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer.data());
  }

  void send_next_chunk(Transfer& transfer) {
    auto left = transfer.data->size() - transfer.offset;
    auto count = std::min(left, chunk);
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                        transfer.type, 8, static_cast<std::uint32_t>(count),
                        transfer.data->data() + transfer.offset);
    transfer.offset += count;
    transfer.deadline = SteadyClock::now() + kTransferSilence;
  }

  void end_transfer(std::size_t index) {
    auto requestor = transfers[index].requestor;
    transfers.erase(transfers.begin() + static_cast<std::ptrdiff_t>(index));
    bool more = std::any_of(transfers.begin(), transfers.end(),
                            [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) {
      std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(conn, requestor, XCB_CW_EVENT_MASK, &mask);
    }
  }

  // ---- reader side ----

  void handle(ReadCommand& command) {
    if (reading) {
      waiting_reads.push_back(std::move(command));
      return;
    }
    start_read(std::move(command));
  }

  void start_read(ReadCommand command) {
    auto i = index_of(command.kind);
    // Our own offers need no trip through the server (and our thread could not
    // answer while it waits).
    if (owners[i].active) {
      command.done.set_value(own_value(owners[i], command));
      return;
    }
    ActiveRead read{std::move(command), atoms.selection[i], XCB_ATOM_NONE, XCB_ATOM_NONE};
    read.target = atom(read.command.target);
    read.property = atoms.read_property[next_property++ % kReadProperties];
    read.deadline = SteadyClock::now() + read.command.timeout;
    xcb_delete_property(conn, window, read.property);
    xcb_convert_selection(conn, window, read.selection, read.target, read.property,
                          XCB_CURRENT_TIME);
    reading = std::move(read);
  }

  std::optional<std::string> own_value(const Ownership& owner, const ReadCommand& command) {
    if (command.as_target_names) {
      std::string names = "TARGETS";
      names += '\0';
      names += "TIMESTAMP";
      for (const auto& [name, _] : *owner.offers) {
        names += '\0';
        names += name;
      }
      return names;
    }
    auto it = owner.offers->find(command.target);
    if (it == owner.offers->end()) return std::nullopt;
    return it->second;
  }

  void finish_read(common::Result<std::optional<std::string>> result) {
    auto done = std::move(reading->command.done);
    xcb_delete_property(conn, window, reading->property);
    reading.reset();
    done.set_value(std::move(result));
    while (!reading && !waiting_reads.empty()) {
      auto next = std::move(waiting_reads.front());
      waiting_reads.pop_front();
      start_read(std::move(next));
    }
  }

  struct PropertyValue {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;
  };

  std::optional<PropertyValue> take_property(xcb_atom_t property) {
    auto cookie =
        xcb_get_property(conn, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(conn, cookie, nullptr));
    if (!reply) return std::nullopt;
    auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    return PropertyValue{reply->type, reply->format, std::string(value, length)};
  }

  std::string target_names(const std::string& bytes) {
    std::vector<xcb_atom_t> list(bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(list.data(), bytes.data(), list.size() * sizeof(xcb_atom_t));
    std::string joined;
    for (const auto& name : atom_names(list)) {
      if (!joined.empty()) joined += '\0';
      joined += name;
    }
    return joined;
  }

  void complete(std::string bytes) {
    if (reading->command.as_target_names) bytes = target_names(bytes);
    finish_read(std::optional<std::string>(std::move(bytes)));
  }

  void on_selection_notify(const xcb_selection_notify_event_t& notice) {
    if (notice.requestor != window) return;
    bool ours = reading && notice.selection == reading->selection && !reading->incremental &&
                (notice.property == reading->property ||
                 (notice.property == XCB_ATOM_NONE && notice.target == reading->target));
    if (!ours) {
      // A late answer to a read that already timed out.
      if (notice.property != XCB_ATOM_NONE) xcb_delete_property(conn, window, notice.property);
      return;
    }
    if (notice.property == XCB_ATOM_NONE) {
      finish_read(std::optional<std::string>());
      return;
    }
    auto value = take_property(reading->property);
    if (!value) {
      finish_read(common::fail("read the selection", "the owner's answer could not be read"));
      return;
    }
    if (value->type == atoms.incr) {
      // Deleting the announcement (done by the read) asks for the first chunk.
      reading->incremental = true;
      reading->deadline = SteadyClock::now() + reading->command.timeout;
      return;
    }
    complete(std::move(value->bytes));
  }

  void on_property_notify(const xcb_property_notify_event_t& notice) {
    if (notice.window == window) {
      if (reading && reading->incremental && notice.atom == reading->property &&
          notice.state == XCB_PROPERTY_NEW_VALUE) {
        auto value = take_property(reading->property);
        if (!value) {
          finish_read(common::fail("read the selection", "a chunk could not be read"));
          return;
        }
        if (value->bytes.empty()) {
          complete(std::move(reading->bytes));
          return;
        }
        reading->bytes += value->bytes;
        reading->deadline = SteadyClock::now() + reading->command.timeout;
      }
      return;
    }
    if (notice.state != XCB_PROPERTY_DELETE) return;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      auto& transfer = transfers[i];
      if (transfer.requestor != notice.window || transfer.property != notice.atom) continue;
      bool last = transfer.offset == transfer.data->size();
      // After the data comes one empty chunk, which tells the reader it is complete.
      send_next_chunk(transfer);
      if (last) end_transfer(i);
      return;
    }
  }

  // ---- time and shutdown ----

  void expire(SteadyClock::time_point now) {
    if (reading && now >= reading->deadline) {
      finish_read(common::fail(
          "read the selection",
          fmt::format("the owner did not answer within {} ms", reading->command.timeout.count())));
    }
    for (std::size_t i = transfers.size(); i-- > 0;) {
      if (now >= transfers[i].deadline) {
        common::log_debug(kX11SelectionsLog,
                          "dropped a large selection transfer its reader stopped taking");
        end_transfer(i);
      }
    }
  }

  void fail_all(std::string_view cause) {
    auto error = common::Error("use the X selections", cause);
    if (reading) finish_read(std::unexpected(error));
    for (auto& r : waiting_reads) r.done.set_value(std::unexpected(error));
    waiting_reads.clear();
    std::deque<Command> left;
    {
      std::lock_guard lock(mutex);
      left.swap(commands);
      stopping = true;
    }
    for (auto& command : left) {
      std::visit([&](auto& c) { c.done.set_value(std::unexpected(error)); }, command);
    }
  }
};

common::Result<std::unique_ptr<X11Selections>> X11Selections::connect(
    const std::optional<std::string>& display) {
  auto impl = std::make_unique<Impl>();
  int screen_number = 0;
  impl->conn = xcb_connect(display ? display->c_str() : nullptr, &screen_number);
  if (int failure = xcb_connection_has_error(impl->conn)) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    return common::fail("connect to the X server",
                        name && *name ? fmt::format("cannot open display {} ({})", name, failure)
                                      : std::string("no display is set"));
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem <= 0) return common::fail("connect to the X server", "no such screen");
  impl->window = xcb_generate_id(impl->conn);
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(impl->conn, XCB_COPY_FROM_PARENT, impl->window, roots.data->root, -10, -10, 1,
                    1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &mask);
  auto& atoms = impl->atoms;
  atoms.selection[0] = impl->atom("CLIPBOARD");
  atoms.targets = impl->atom("TARGETS");
  atoms.timestamp = impl->atom("TIMESTAMP");
  atoms.incr = impl->atom("INCR");
  atoms.clock_property = impl->atom("KELMORA_CLOCK");
  for (std::size_t i = 0; i < kReadProperties; ++i) {
    atoms.read_property[i] = impl->atom(fmt::format("KELMORA_SELECTION{}", i));
  }
  if (atoms.selection[0] == XCB_ATOM_NONE || atoms.read_property.back() == XCB_ATOM_NONE) {
    return common::fail("connect to the X server", "the server refused our atoms");
  }
  // Room for the request's own header in every chunk.
  std::size_t max_request =
      static_cast<std::size_t>(xcb_get_maximum_request_length(impl->conn)) * 4;
  impl->chunk = std::min(kMaxChunk, max_request > 1024 ? max_request - 1024 : max_request / 2);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return common::fail_errno("start the selection service", errno);
  xcb_flush(impl->conn);
  auto* raw = impl.get();
  impl->thread = common::spawn_thread("x11-selections", [raw] { raw->run(); });
  return std::unique_ptr<X11Selections>(new X11Selections(std::move(impl)));
}

X11Selections::X11Selections(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Selections::~X11Selections() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  impl_->thread.join();
}

namespace {

template <typename T, typename C>
common::Result<T> submit(X11Selections::Impl& impl, C command) {
  auto done = command.done.get_future();
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return common::fail("use the X selections", "the X connection broke");
    impl.commands.emplace_back(std::move(command));
  }
  impl.wake();
  return done.get();
}

}  // namespace

common::Result<void> X11Selections::own(SelectionKind kind, SelectionOffers offers) {
  return submit<void>(*impl_, OwnCommand{kind, std::move(offers), {}});
}

bool X11Selections::owns(SelectionKind kind) const {
  return impl_->owned[index_of(kind)];
}

bool X11Selections::connected() const {
  return !impl_->broken;
}

common::Result<std::optional<std::string>> X11Selections::read(SelectionKind kind,
                                                               const std::string& target,
                                                               std::chrono::milliseconds timeout) {
  return submit<std::optional<std::string>>(*impl_, ReadCommand{kind, target, false, timeout, {}});
}

common::Result<std::vector<std::string>> X11Selections::targets(SelectionKind kind,
                                                                std::chrono::milliseconds timeout) {
  auto joined =
      submit<std::optional<std::string>>(*impl_, ReadCommand{kind, "TARGETS", true, timeout, {}});
  if (!joined) return std::unexpected(joined.error());
  std::vector<std::string> names;
  if (!*joined) return names;
  std::string_view rest = **joined;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    names.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

}  // namespace pembraui::platform
