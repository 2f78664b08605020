/*
 * Keeps one background thread on a session bus connection, where it turns two kinds of desktop
 * signal into handler calls and runs queued jobs such as sending a notification. connect builds
 * the whole state first and starts the thread last; from then on the thread uses the connection
 * and handlers without a lock, while the mutex guards the job queue and the stop flag. Other
 * threads add a job and write to an eventfd, which ends the thread's poll. Destruction sets the
 * stop flag, wakes the thread and joins it, and jobs still queued are called with a null
 * connection.
 */
#include "pembraui/platform/desktop_bus.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "dbus_util.hpp"
#include "kelmora_common/log.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui::platform {

namespace {

namespace common = kelmora_common;
constexpr std::string_view kDesktopBusLog = "pembraui::platform::desktop_bus";

// handle tests for these same two signals, so a new rule here also needs a branch there.
constexpr const char* kMatchRules[] = {
    "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged'",
    "type='signal',interface='org.freedesktop.Notifications',member='ActionInvoked'",
};

// The first `count` string arguments of `message`, or fewer when it has fewer.
std::vector<std::string> leading_strings(DBusMessage* message, std::size_t count) {
  std::vector<std::string> out;
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return out;
  do {
    // Stops at the first argument that is not a string, so callers must check the size of the
    // result before indexing it.
    if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) break;
    const char* value = nullptr;
    dbus_message_iter_get_basic(&iter, &value);
    out.emplace_back(value ? value : "");
  } while (out.size() < count && dbus_message_iter_next(&iter));
  return out;
}

}  // namespace

// A job runs on the bus thread with the connection, or with none when the bus is
// shutting down and it is being cancelled.
using BusJob = std::move_only_function<void(DBusConnection*)>;

struct DesktopBus::Impl {
  Connection bus;
  Handlers handlers;
  // An eventfd: its counter adds up writes, so several wakes before the thread looks cost one
  // pass, and a wake sent before poll begins is not lost.
  int wake_fd = -1;
  // Guards jobs and stopping together, which is what lets submit and run agree on who calls a job.
  std::mutex mutex;
  std::deque<BusJob> jobs;
  bool stopping = false;
  std::thread thread;

  ~Impl() {
    // This body runs before the members are destroyed, so the connection is closed while bus still
    // holds it. The thread must already be joined by then.
    if (bus) close_bus(bus.get());
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  void handle(DBusMessage* message) {
    if (dbus_message_is_signal(message, "org.freedesktop.portal.Settings", "SettingChanged")) {
      auto args = leading_strings(message, 2);
      // Changes to other settings are dropped. The new value is not read or passed on, so the
      // handler learns only that the scheme changed.
      if (args.size() == 2 && args[0] == "org.freedesktop.appearance" &&
          args[1] == "color-scheme" && handlers.color_scheme_changed) {
        handlers.color_scheme_changed();
      }
      return;
    }
    if (dbus_message_is_signal(message, "org.freedesktop.Notifications", "ActionInvoked")) {
      dbus_uint32_t id = 0;
      DBusError error;
      dbus_error_init(&error);
      // Reads just the leading id. The action name that follows is left unread, so any action on
      // the notification counts as a click.
      if (!dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
        dbus_error_free(&error);
        return;
      }
      if (handlers.notification_clicked) handlers.notification_clicked(id);
    }
  }

  void run() {
    int fd = -1;
    dbus_connection_get_unix_fd(bus.get(), &fd);
    for (;;) {
      std::deque<BusJob> work;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        // Taking the queue and the flag under one lock means a job is either in this batch or
        // refused by submit. The jobs then run unlocked, so a job may itself submit another.
        work.swap(jobs);
        stop = stopping;
      }
      for (auto& job : work) job(stop ? nullptr : bus.get());
      if (stop) return;
      bool connected = dbus_connection_get_is_connected(bus.get());
      if (connected) {
        // Jobs come before this read, so messages left queued while a job used the connection are
        // popped in the same pass. The zero timeout leaves the waiting to poll below.
        dbus_connection_read_write(bus.get(), 0);
        while (DBusMessage* raw = dbus_connection_pop_message(bus.get())) {
          Message message(raw);
          handle(message.get());
        }
        // Data libdbus has already read does not make the socket readable again, so polling now
        // could leave it unhandled.
        if (dbus_connection_get_dispatch_status(bus.get()) == DBUS_DISPATCH_DATA_REMAINS) continue;
      }
      // poll skips a negative descriptor. After a disconnect the thread thus waits on wake_fd
      // alone instead of spinning on a dead socket, and can still be stopped.
      std::array<pollfd, 2> fds{pollfd{wake_fd, POLLIN, 0}, pollfd{connected ? fd : -1, POLLIN, 0}};
      (void)::poll(fds.data(), fds.size(), -1);
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
    }
  }

  void submit(BusJob job) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        jobs.push_back(std::move(job));
        // A moved-from function has an unspecified state; clearing it makes the test below mean
        // that the job was not queued.
        job = nullptr;
      }
    }
    if (job) {
      // After the stop the job is cancelled here, on the caller's thread and outside the lock.
      job(nullptr);
      return;
    }
    wake();
  }
};

common::Result<std::unique_ptr<DesktopBus>> DesktopBus::connect(Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  impl->bus = std::move(*bus);
  impl->handlers = std::move(handlers);
  // An early return from here on destroys impl, which closes the bus; no thread exists yet that
  // would need joining.
  for (const char* rule : kMatchRules) {
    DBusError error;
    dbus_error_init(&error);
    dbus_bus_add_match(impl->bus.get(), rule, &error);
    if (dbus_error_is_set(&error)) {
      std::string cause = error.message;
      dbus_error_free(&error);
      return common::fail("listen on the session bus", cause);
    }
  }
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return common::fail_errno("listen on the session bus", errno);
  // The thread keeps a plain pointer. It stays valid because Impl lives on the heap and does not
  // move when its unique_ptr does.
  auto* raw = impl.get();
  impl->thread = common::spawn_thread("desktop-bus", [raw] { raw->run(); });
  return std::unique_ptr<DesktopBus>(new DesktopBus(std::move(impl)));
}

DesktopBus::DesktopBus(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Must not run on the bus thread, for example from a handler or a done callback, since the thread
// would then join itself. Cancelled callbacks run while this waits, so they must not wait for the
// destroying thread.
DesktopBus::~DesktopBus() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  impl_->thread.join();
}

void DesktopBus::notify(std::string title, std::string body,
                        std::move_only_function<void(common::Result<std::uint32_t>)> done) {
  impl_->submit([title = std::move(title), body = std::move(body),
                 done = std::move(done)](DBusConnection* bus) mutable {
    if (!bus) {
      done(common::fail("send notification", "the desktop bus has stopped"));
      return;
    }
    // The qualified name is needed: a plain notify would find this member function first. done
    // normally runs on the bus thread, not on the caller's.
    done(platform::notify(bus, title, body));
  });
}

}  // namespace pembraui::platform
