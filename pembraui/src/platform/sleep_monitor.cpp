#include "pembraui/platform/sleep_monitor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "dbus_util.hpp"
#include "kelmora_common/thread.hpp"

namespace pembraui::platform {

namespace {
namespace common = kelmora_common;
constexpr const char* kRule =
    "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
}  // namespace

struct SleepMonitor::Impl {
  Connection bus;
  std::function<void(bool)> changed;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  ~Impl() {
    if (bus) close_bus(bus.get());
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void handle(DBusMessage* message) {
    if (!dbus_message_is_signal(message, "org.freedesktop.login1.Manager", "PrepareForSleep")) {
      return;
    }
    dbus_bool_t sleeping = FALSE;
    DBusError error;
    dbus_error_init(&error);
    if (!dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &sleeping, DBUS_TYPE_INVALID)) {
      dbus_error_free(&error);
      return;
    }
    changed(sleeping != FALSE);
  }

  void run() {
    int fd = -1;
    dbus_connection_get_unix_fd(bus.get(), &fd);
    while (!stopping.load() && dbus_connection_get_is_connected(bus.get())) {
      dbus_connection_read_write(bus.get(), 0);
      while (DBusMessage* raw = dbus_connection_pop_message(bus.get())) {
        Message message(raw);
        handle(message.get());
      }
      if (dbus_connection_get_dispatch_status(bus.get()) == DBUS_DISPATCH_DATA_REMAINS) continue;
      std::array<pollfd, 2> fds{pollfd{wake_fd, POLLIN, 0}, pollfd{fd, POLLIN, 0}};
      (void)::poll(fds.data(), fds.size(), -1);
    }
  }
};

common::Result<std::unique_ptr<SleepMonitor>> SleepMonitor::start(
    std::function<void(bool)> changed) {
  auto impl = std::make_unique<Impl>();
  impl->changed = std::move(changed);
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!bus) {
    std::string cause = dbus_error_is_set(&error) ? error.message : "no system bus";
    dbus_error_free(&error);
    return common::fail("connect to the system bus", cause);
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  impl->bus = Connection(bus);
  dbus_bus_add_match(bus, kRule, &error);
  if (dbus_error_is_set(&error)) {
    std::string cause = error.message;
    dbus_error_free(&error);
    return common::fail("listen for sleep on the system bus", cause);
  }
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return common::fail_errno("listen for sleep on the system bus", errno);
  auto* raw = impl.get();
  impl->thread = common::spawn_thread("sleep-monitor", [raw] { raw->run(); });
  return std::unique_ptr<SleepMonitor>(new SleepMonitor(std::move(impl)));
}

SleepMonitor::SleepMonitor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SleepMonitor::~SleepMonitor() {
  impl_->stopping.store(true);
  std::uint64_t one = 1;
  (void)!::write(impl_->wake_fd, &one, sizeof one);
  impl_->thread.join();
}

}  // namespace pembraui::platform
