// Kept apart: Xlib's headers define macros (Success, None, Bool, Status) that clash
// with ordinary names in the rest of the back end.

#include "gpu/x11_image_present.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "kelmora_common/log.hpp"

namespace pembraui::gpu::x11 {

namespace {

constexpr const char* kPresentLog = "pembraui::gpu";

}  // namespace

struct SharedPixels::State {
  Display* display = nullptr;
  XShmSegmentInfo segment{};
};

struct ImagePresenter::State {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  GC gc = nullptr;
  // Whether the server may be asked to read our memory; unknown until first asked.
  std::optional<bool> server_shares;
  bool refusal_logged = false;
  int completion_event = 0;
  int shm_opcode = 0;
  // Whether a shared put's completion is awaited, and the request it answers: the server
  // reads the puts in order, so that one stands for all before it.
  bool unread = false;
  unsigned long last_put = 0;
};

namespace {

// The minor request number of the shared-memory extension's attach.
constexpr int kShmAttach = 1;

// Collects the failure of one attach on one display while it is checked; every other
// error goes to the handler that was there before.
struct AttachCheck {
  Display* display = nullptr;
  int opcode = 0;
  bool failed = false;
  XErrorHandler previous = nullptr;
};
// Set only while the render thread checks an attach; the handler is the process's, and
// other threads' connections may report errors meanwhile.
std::atomic<AttachCheck*> attach_check{nullptr};

int on_attach_error(Display* display, XErrorEvent* error) {
  AttachCheck* check = attach_check.load();
  if (!check) return 0;
  if (display == check->display && error->request_code == check->opcode &&
      error->minor_code == kShmAttach) {
    check->failed = true;
    return 0;
  }
  return check->previous ? check->previous(display, error) : 0;
}

// Whether the connection reaches a server on this machine: one elsewhere would look up
// our segment's id among its own machine's segments.
bool server_is_local(Display* display) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  return address.ss_family == AF_UNIX;
}

// Why the server cannot read our memory, or nothing when it can.
std::optional<std::string> sharing_refused(Display* display, int& opcode, int& completion) {
  int event = 0, error = 0;
  if (!XQueryExtension(display, "MIT-SHM", &opcode, &event, &error) ||
      !XShmQueryExtension(display)) {
    return "the X server has no shared-memory extension";
  }
  if (!server_is_local(display)) return "the X server is not on this machine";
  completion = XShmGetEventBase(display) + ShmCompletion;
  return std::nullopt;
}

// The completion of a shared put into one window.
struct Completion {
  int type = 0;
  Window window = 0;
};

Bool is_completion(Display*, XEvent* event, XPointer wanted_in) {
  const auto& wanted = *reinterpret_cast<const Completion*>(wanted_in);
  return event->type == wanted.type &&
         reinterpret_cast<const XShmCompletionEvent*>(event)->drawable == wanted.window;
}

// The server stores a depth-24 pixel in 32 bits.
bool depth_24_takes_32_bits(Display* display) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  if (!formats) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == 24) found = formats[i].bits_per_pixel == 32;
  }
  XFree(formats);
  return found;
}

}  // namespace

std::unique_ptr<ImagePresenter> ImagePresenter::for_window(void* display_in, std::uint64_t window) {
  auto* display = static_cast<Display*>(display_in);
  if (!display || window == 0) return nullptr;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, static_cast<Window>(window), &attributes)) return nullptr;
  const Visual* visual = attributes.visual;
  // A deeper window composes its alpha with what is behind it; only the driver's swap
  // chain knows how that window wants it. SDL gives its windows a DirectColor visual (for
  // gamma ramps) where the server has one: the pixels are the same, only the colormap
  // between them and the screen differs, as for the swap chain's own images.
  if (attributes.depth != 24 || !visual ||
      (visual->c_class != TrueColor && visual->c_class != DirectColor) ||
      visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
      ImageByteOrder(display) != LSBFirst || !depth_24_takes_32_bits(display)) {
    return nullptr;
  }
  std::unique_ptr<ImagePresenter> presenter(new ImagePresenter);
  presenter->state_ = std::make_unique<State>();
  auto& s = *presenter->state_;
  s.display = display;
  s.window = static_cast<Window>(window);
  s.visual = attributes.visual;
  s.gc = XCreateGC(display, s.window, 0, nullptr);
  if (!s.gc) return nullptr;
  return presenter;
}

ImagePresenter::~ImagePresenter() {
  if (!state_ || !state_->gc) return;
  auto& s = *state_;
  if (s.unread) {
    // Its completions would otherwise stay queued on the connection for good. Once the
    // server has answered a later request it has sent every one it will: a put into a
    // window already destroyed sends none.
    XSync(s.display, False);
    Completion wanted{s.completion_event, s.window};
    XEvent event;
    while (XCheckIfEvent(s.display, &event, is_completion, reinterpret_cast<XPointer>(&wanted))) {
    }
  }
  XFreeGC(s.display, s.gc);
  XFlush(s.display);
}

SharedPixels::~SharedPixels() {
  // The server drops the segment once it has done the puts before; ours goes now, and
  // the segment with the last of the two.
  XShmDetach(state_->display, &state_->segment);
  XFlush(state_->display);
  shmdt(state_->segment.shmaddr);
}

std::uint8_t* SharedPixels::data() const {
  return reinterpret_cast<std::uint8_t*>(state_->segment.shmaddr);
}

std::shared_ptr<SharedPixels> ImagePresenter::share(std::uint64_t bytes) {
  auto& s = *state_;
  auto refuse = [&](const std::string& why) -> std::shared_ptr<SharedPixels> {
    if (!std::exchange(s.refusal_logged, true)) {
      kelmora_common::log_info(
          kPresentLog, "window {:#x}: its pixels go through the X connection: {}", s.window, why);
    }
    return nullptr;
  };
  if (!s.server_shares) {
    auto refused = sharing_refused(s.display, s.shm_opcode, s.completion_event);
    s.server_shares = !refused;
    if (refused) return refuse(*refused);
  }
  if (!*s.server_shares) return nullptr;
  if (bytes == 0) return nullptr;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return refuse(std::string("no shared-memory segment: ") + std::strerror(errno));
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int error = errno;
    shmctl(id, IPC_RMID, nullptr);
    return refuse(std::string("the shared-memory segment cannot be mapped: ") +
                  std::strerror(error));
  }
  XShmSegmentInfo segment{};
  segment.shmid = id;
  segment.shmaddr = static_cast<char*>(address);
  segment.readOnly = True;
  // The server answers the attach with an error, not a reply: wait for it to have
  // handled the request, with an error handler of our own meanwhile.
  AttachCheck check{s.display, s.shm_opcode, false, nullptr};
  attach_check = &check;
  check.previous = XSetErrorHandler(on_attach_error);
  const bool sent = XShmAttach(s.display, &segment);
  XSync(s.display, False);
  XSetErrorHandler(check.previous);
  attach_check = nullptr;
  // Both sides hold it now, or only we do: it goes when the last of them lets go.
  shmctl(id, IPC_RMID, nullptr);
  if (!sent || check.failed) {
    shmdt(address);
    s.server_shares = false;
    return refuse("the X server refused to attach our shared memory");
  }
  std::shared_ptr<SharedPixels> shared(new SharedPixels);
  shared->state_ = std::make_unique<SharedPixels::State>(s.display, segment);
  return shared;
}

void ImagePresenter::put(const PutImage& pixels, std::span<const PutArea> areas) {
  if (!pixels.pixels || pixels.row_bytes < std::uint64_t{pixels.width} * 4 ||
      pixels.row_bytes % 4 != 0 ||
      pixels.row_bytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return;
  }
  auto& s = *state_;
  // Only the image's description: Xlib never writes through it, and the pixels stay ours.
  // The shared put tells the server no row length, only the image's width: the rows'
  // spare pixels are counted into it.
  XImage image{};
  image.width = static_cast<int>(pixels.shared ? pixels.row_bytes / 4 : pixels.width);
  image.height = static_cast<int>(pixels.height);
  image.format = ZPixmap;
  image.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.pixels));
  image.byte_order = LSBFirst;
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = 24;
  image.bytes_per_line = static_cast<int>(pixels.row_bytes);
  image.bits_per_pixel = 32;
  image.red_mask = s.visual->red_mask;
  image.green_mask = s.visual->green_mask;
  image.blue_mask = s.visual->blue_mask;
  if (!XInitImage(&image)) return;
  if (pixels.shared) {
    image.obdata = reinterpret_cast<char*>(&pixels.shared->state_->segment);
  }
  const auto shown = [&](const PutArea& a) {
    return a.width != 0 && a.height != 0 && a.x < pixels.width && a.y < pixels.height;
  };
  std::size_t last = areas.size();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (shown(areas[i])) last = i;
  }
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const PutArea& a = areas[i];
    if (!shown(a)) continue;
    const auto x = static_cast<int>(a.x), y = static_cast<int>(a.y);
    const unsigned width = std::min(a.width, pixels.width - a.x);
    const unsigned height = std::min(a.height, pixels.height - a.y);
    if (pixels.shared) {
      // The server reads the areas in order: the last one's completion stands for all.
      if (i == last) {
        s.unread = true;
        s.last_put = NextRequest(s.display);
      }
      XShmPutImage(s.display, s.window, s.gc, &image, x, y, x, y, width, height, i == last);
    } else {
      XPutImage(s.display, s.window, s.gc, &image, x, y, x, y, width, height);
    }
  }
  XFlush(s.display);
}

bool ImagePresenter::wait_until_read(std::uint32_t timeout_ms) {
  auto& s = *state_;
  Completion wanted{s.completion_event, s.window};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Takes the completions queued or already readable on the connection, without blocking;
  // ones of earlier puts, left from a wait that gave up, go with them. Whoever else reads
  // this connection (an event loop sharing it) may take the completion first: anything the
  // server sent after handling the put shows that it has, since it handles requests in order.
  auto take = [&] {
    XEvent event;
    while (s.unread &&
           XCheckIfEvent(s.display, &event, is_completion, reinterpret_cast<XPointer>(&wanted))) {
      if (event.xany.serial >= s.last_put) s.unread = false;
    }
    if (s.unread && LastKnownRequestProcessed(s.display) >= s.last_put) s.unread = false;
  };
  take();
  while (s.unread) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{ConnectionNumber(s.display), POLLIN, 0};
    if (left.count() > 0) poll(&readable, 1, static_cast<int>(left.count()));
    take();
    if (s.unread && std::chrono::steady_clock::now() >= deadline) {
      kelmora_common::log_warn(kPresentLog,
                               "window {:#x}: the X server did not report reading its pixels "
                               "within {} ms",
                               s.window, timeout_ms);
      s.unread = false;
      return false;
    }
  }
  return true;
}

}  // namespace pembraui::gpu::x11
