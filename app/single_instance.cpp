#include "app/single_instance.h"

#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "app/Main.h"
#include "app/application.h"

namespace {

constexpr char kComeForward[] = "come-forward\n";
constexpr int kConnectTimeoutMs = 1000;
QLocalServer* server = nullptr;

bool AskRunningCopy() {
  QLocalSocket socket;
  socket.connectToServer(SingleInstanceKey());
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(kComeForward);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

// Restores a minimised main window and brings the modal box that is open, or
// else the main window, to the front.
void ComeForward() {
  if (frmMain == nullptr) return;
  if (frmMain->isMinimized()) frmMain->showNormal();
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = frmMain;
  front->raise();
  front->activateWindow();
}

void Serve(QLocalSocket* peer) {
  QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
    // Anything but the one request is dropped unanswered.
    if (peer->bytesAvailable() < qint64(sizeof kComeForward - 1)) return;
    const QByteArray request = peer->read(sizeof kComeForward - 1);
    if (request == kComeForward) ComeForward();
    peer->abort();
  });
  QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
}

bool Listen() {
  delete server;
  server = new QLocalServer(QCoreApplication::instance());
  server->setSocketOptions(QLocalServer::UserAccessOption);  // this user only
  server->setMaxPendingConnections(4);
  QObject::connect(server, &QLocalServer::newConnection, server, [] {
    while (QLocalSocket* peer = server->nextPendingConnection()) Serve(peer);
  });
  return server->listen(SingleInstanceKey());
}

}  // namespace

QString SingleInstanceKey() {
  // The per-user runtime folder when there is one; otherwise the temporary
  // folder, with the user id in the name.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir())
    return QString::fromLocal8Bit(runtime) + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle);
  return QStringLiteral("%1-%2").arg(QString::fromLatin1(kApplicationTitle)).arg(getuid());
}

bool AnotherCopyRunning() {
  if (AskRunningCopy()) return true;
  if (Listen()) return false;
  // Another copy may have started listening meanwhile; if not, the socket was
  // left behind by a copy that crashed.
  if (AskRunningCopy()) return true;
  QLocalServer::removeServer(SingleInstanceKey());
  Listen();
  return false;
}

void StopSingleInstanceServer() {
  delete server;
  server = nullptr;
}
