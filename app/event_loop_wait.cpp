#include "app/event_loop_wait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>
#include <atomic>

#include "drive/channel.h"

namespace {

// The GUI thread's event dispatcher, woken by the worker thread.
std::atomic<QAbstractEventDispatcher*> guiDispatcher{nullptr};

void WaitForMessages(int timeoutMs) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(timeoutMs);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Called by the worker thread; the dispatcher's wakeUp may be called from any
// thread, and a wake that comes before the wait ends the wait at once.
void WakeWaiter() {
  if (QAbstractEventDispatcher* dispatcher = guiDispatcher.load()) dispatcher->wakeUp();
}

}  // namespace

void WaitForRequestsInEventLoop() {
  guiDispatcher = QAbstractEventDispatcher::instance();
  Channel.Hooks.WaitForMessages = WaitForMessages;
  Channel.Hooks.WakeWaiter = WakeWaiter;
}
