// How the program keeps the update going when its Wayland compositor goes
// away (see HoldDisplayLoss in app/signals.h). The Wayland platform ends the
// process with _exit(1) (its checkWaylandError) as soon as a dispatch of the
// connection's events fails. Its event threads dispatch with
// wl_display_dispatch_pending, which calls wl_display_dispatch_queue_pending,
// and with wl_display_dispatch_queue_pending itself. The program exports that
// function, so the library's call and the platform's land here first; from
// the first flash request on, a failure there notes the loss and reports
// nothing dispatched.
//
// After the loss nothing may spin. The event threads poll the connection's
// socket, which is always readable once the other end is gone: they would
// wake and fail again at once, for ever. So the socket's descriptor number
// is taken over by an event descriptor that never becomes readable, and the
// threads sleep until the toolkit stops them at the end of the run.
// wl_display_dispatch_queue (under wl_display_roundtrip and
// wl_display_dispatch) would wait on that descriptor for ever: it fails at
// once instead. Events the library had queued before the loss are never
// dispatched, and wl_display_prepare_read_queue refuses while any are queued:
// it succeeds instead. And the windows stop painting: a paint wants a buffer
// back from the compositor, and without a free one the platform waits in
// wl_display_dispatch, whose failure still ends the process.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <mutex>

#include "app/signals.h"

struct wl_display;
struct wl_event_queue;

namespace {

struct WaylandLoss {
  std::mutex mutex;
  wl_display* lost = nullptr;  // the connection whose loss was held off
  bool quiet = false;          // its socket's number holds the event descriptor
  int waiting = 0;             // calls of wl_display_dispatch_queue under way
} loss;

// The library's own definition. It is loaded (its caller is in it, or in
// the platform that needs it), though not always where RTLD_NEXT looks.
void* Library(const char* name) {
  static void* const library = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
  return library ? dlsym(library, name) : nullptr;
}

// With loss.mutex held, and no wl_display_dispatch_queue waiting on the socket.
void QuietSocket() {
  if (loss.quiet) return;
  using GetFd = int (*)(wl_display*);
  static const GetFd getFd = reinterpret_cast<GetFd>(Library("wl_display_get_fd"));
  const int socket = getFd ? getFd(loss.lost) : -1;
  const int never = eventfd(0, EFD_CLOEXEC);
  if (socket >= 0 && never >= 0 && dup3(never, socket, O_CLOEXEC) == socket) loss.quiet = true;
  if (never >= 0) close(never);
}

void StopPainting() {
  for (QWidget* window : QApplication::topLevelWidgets()) window->setUpdatesEnabled(false);
}

void LoseConnection(wl_display* display) {
  {
    std::lock_guard lock(loss.mutex);
    if (loss.lost) return;
    loss.lost = display;
    if (loss.waiting == 0) QuietSocket();
  }
  NoteDisplayLost();
  QCoreApplication* app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread())
    StopPainting();
  else
    QMetaObject::invokeMethod(app, StopPainting, Qt::QueuedConnection);
}

bool ConnectionLost() {
  std::lock_guard lock(loss.mutex);
  return loss.lost != nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int wl_display_dispatch_queue_pending(wl_display* display,
                                                                                       wl_event_queue* queue) {
  using Dispatch = int (*)(wl_display*, wl_event_queue*);
  static const Dispatch library = reinterpret_cast<Dispatch>(Library("wl_display_dispatch_queue_pending"));
  const int dispatched = library ? library(display, queue) : -1;
  if (dispatched >= 0 || !HoldingDisplayLoss()) return dispatched;
  LoseConnection(display);
  return 0;
}

extern "C" __attribute__((visibility("default"))) int wl_display_prepare_read_queue(wl_display* display,
                                                                                   wl_event_queue* queue) {
  using Prepare = int (*)(wl_display*, wl_event_queue*);
  static const Prepare library = reinterpret_cast<Prepare>(Library("wl_display_prepare_read_queue"));
  const int prepared = library ? library(display, queue) : -1;
  if (prepared == 0 || !ConnectionLost()) return prepared;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int wl_display_dispatch_queue(wl_display* display,
                                                                               wl_event_queue* queue) {
  {
    std::lock_guard lock(loss.mutex);
    if (loss.quiet) {
      errno = EPIPE;
      return -1;
    }
    ++loss.waiting;
  }
  using Dispatch = int (*)(wl_display*, wl_event_queue*);
  static const Dispatch library = reinterpret_cast<Dispatch>(Library("wl_display_dispatch_queue"));
  const int dispatched = library ? library(display, queue) : -1;
  const int error = errno;
  {
    std::lock_guard lock(loss.mutex);
    if (--loss.waiting == 0 && loss.lost) QuietSocket();
  }
  errno = error;
  return dispatched;
}
