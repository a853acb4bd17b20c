// How the program keeps the update going when its X display goes away (see
// HoldDisplayLoss in app/signals.h). The X11 platform ends the process on a
// broken connection in two places: its own check of the xcb connection, and
// Xlib's fatal I/O error, whose handler exits. The program answers the
// first itself (it exports xcb_connection_has_error, so the platform's call
// lands here first) and, from the first flash request on, replaces the
// second with handlers that note the loss and return.
#include <dlfcn.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "app/signals.h"

struct xcb_connection_t;

extern "C" __attribute__((visibility("default"))) int xcb_connection_has_error(xcb_connection_t* connection) {
  using Check = int (*)(xcb_connection_t*);
  static const Check library = reinterpret_cast<Check>(dlsym(RTLD_NEXT, "xcb_connection_has_error"));
  const int error = library ? library(connection) : 0;
  if (error == 0 || !HoldingDisplayLoss()) return error;
  NoteDisplayLost();
  return 0;
}

namespace {

#if QT_CONFIG(xcb)
int NoteIoError(Display*) {
  NoteDisplayLost();
  return 0;
}
void StayAfterIoError(Display*, void*) {}

// Xlib is there only when the X11 platform loaded it; nothing to link.
void HoldXlibIoErrors() {
  // A run on the console has no display to lose, and no QGuiApplication.
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (display == nullptr) return;
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  using SetHandler = void* (*)(int (*)(Display*));
  using SetExitHandler = void (*)(Display*, void (*)(Display*, void*), void*);
  auto setHandler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetIOErrorHandler"));
  auto setExitHandler = reinterpret_cast<SetExitHandler>(dlsym(xlib, "XSetIOErrorExitHandler"));
  // Without the exit handler (Xlib before 1.7) Xlib would still exit.
  if (setHandler && setExitHandler) {
    setHandler(NoteIoError);
    setExitHandler(display, StayAfterIoError, nullptr);
  }
  dlclose(xlib);
}

const bool installed = [] {
  OnHoldDisplayLoss = HoldXlibIoErrors;
  return true;
}();
#endif

}  // namespace
