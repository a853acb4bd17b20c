#include "app/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "app/application.h"
#include "update/endings.h"
#include "update/view.h"
#include "app/headless.h"

SignalState Signals;

namespace {

int requestPipe[2] = {-1, -1};

// Read from the platform's own threads too.
std::atomic<bool> holdDisplayLoss{false};
std::atomic<bool> displayLost{false};

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

const char* NameOf(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "a signal";
  }
}

extern "C" void WriteRequest(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds requests enough.
  [[maybe_unused]] const ssize_t ignored = write(requestPipe[1], &number, 1);
  errno = saved;
}

}  // namespace

void TakeEndRequests() {
  if (requestPipe[0] < 0) return;
  unsigned char numbers[64];
  for (ssize_t got; (got = read(requestPipe[0], numbers, sizeof numbers)) > 0;)
    for (ssize_t i = 0; i < got; ++i) OnEndRequest(numbers[i]);
}

void IgnoreGoneOutput() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
}

void WatchEndRequests() {
  if (requestPipe[0] >= 0) return;
  if (pipe2(requestPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("varnok: signals cannot be caught");
    return;
  }
  auto* notifier = new QSocketNotifier(requestPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { TakeEndRequests(); });
  struct sigaction action {};
  action.sa_handler = WriteRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
}

void OnEndRequest(int signal) {
  if (Signals.Received == 0) Signals.Received = signal;
  // The run is ending already, with its own status.
  if (App.TerminateRequested) return;
  if (App.BusyFlag && !Signals.EndingReached) {
    if (!Signals.Announced) {
      Signals.Announced = true;
      EndOpenLine();
      std::fprintf(stderr, "varnok: %s received; the update finishes first, then the run ends\n", NameOf(signal));
    }
    return;
  }
  std::fprintf(stderr, "varnok: %s received; the run ends\n", NameOf(signal));
  // An ending's box counts as confirmed; the ending follows.
  if (Signals.EndingReached) return CloseOpenBox();
  // Nothing may start the update any more: not the automatic start, not a
  // click waiting in the queue.
  View().StopCountdown();
  View().EnableUpdate(false);
  EndRun(Ending::Closed);
  Signals.EndedRun = true;
  CloseOpenBox();
}

void NoteEndingReached() { Signals.EndingReached = true; }

void (*OnHoldDisplayLoss)() = nullptr;

void HoldDisplayLoss() {
  if (holdDisplayLoss.exchange(true)) return;
  if (OnHoldDisplayLoss) OnHoldDisplayLoss();
}
bool HoldingDisplayLoss() { return holdDisplayLoss.load(); }
void NoteDisplayLost() {
  if (displayLost.exchange(true)) return;
  std::fputs("varnok: the display went away; the update goes on, boxes are printed here\n", stderr);
  // May come from the platform's own thread: the box belongs to this one.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { CloseOpenBox(); }, Qt::QueuedConnection);
}
bool DisplayLost() { return displayLost.load(); }
