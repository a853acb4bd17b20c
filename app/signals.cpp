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
#include "update/console_text.h"
#include "update/endings.h"
#include "update/progress.h"
#include "update/view.h"
#include "app/headless.h"

namespace {

int requestPipe[2] = {-1, -1};

// Read from the platform's own threads too.
std::atomic<bool> holdDisplayLoss{false};
std::atomic<bool> displayLost{false};

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// Asks for the progress line, as copying tools answer these.
constexpr int kProgressSignals[] = {SIGUSR1, SIGUSR2};
// Every other signal whose default ends the process and that comes from
// outside (timers, a file-size or processor-time limit, asynchronous I/O, a
// power event); the real-time ones are added at run time. Ignored: a history
// write past the file-size limit then fails with EFBIG, which the history
// reports as a warning.
constexpr int kIgnoredSignals[] = {SIGALRM, SIGVTALRM, SIGPROF, SIGXFSZ, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};

bool IsProgressSignal(int signal) { return signal == SIGUSR1 || signal == SIGUSR2; }

// A signal already ignored (by whoever started the tool) or handled (by a
// library: the C library and the toolkit keep some real-time signals) is
// left as it is.
bool AtItsDefault(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_DFL;
}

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
    for (ssize_t i = 0; i < got; ++i) {
      if (IsProgressSignal(numbers[i]))
        PrintProgressLine();
      else if (OnEndRequest(NameOf(numbers[i])))
        CloseOpenBox();
    }
}

void PrintProgressLine() {
  EndOpenLine();
  std::fprintf(stderr, "%s\n", ProgressLine(Progress).c_str());
  std::fflush(stderr);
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
  for (int signal : kProgressSignals)
    if (AtItsDefault(signal)) sigaction(signal, &action, nullptr);
  for (int signal : kIgnoredSignals)
    if (AtItsDefault(signal)) std::signal(signal, SIG_IGN);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
    if (AtItsDefault(signal)) std::signal(signal, SIG_IGN);
}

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
