#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "app/Main.h"
#include "app/application.h"

SingleInstanceState SingleInstance;

namespace {

constexpr char kComeForward[] = "come-forward\n";
constexpr char kCameForward[] = "ok\n";
constexpr int kConnectTimeoutMs = 1000;
constexpr int kRelistenMs = 1000;

QLocalServer* server = nullptr;
int lockFd = -1;
int heldPeers = 0;

// True when the other end of a connected local socket runs as this user.
bool PeerIsThisUser(qintptr fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// A real folder of this user's that nobody else may enter; with tighten, a
// folder of this user's open to others is closed first.
bool PrivateFolder(const QByteArray& path, bool tighten) {
  struct stat st {};
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  return tighten && chmod(path.constData(), 0700) == 0;
}

// The folder for the socket and the lock, or empty.
QString Folder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && PrivateFolder(runtime, false)) return QString::fromLocal8Bit(runtime);
  const QString own = QDir::tempPath() + QStringLiteral("/varnok-%1").arg(getuid());
  const QByteArray native = QFile::encodeName(own);
  mkdir(native.constData(), 0700);
  return PrivateFolder(native, true) ? own : QString();
}

// Asks a running copy of this user to come forward; true once it said it did.
bool AskRunningCopy(const QString& key) {
  QLocalSocket socket;
  socket.connectToServer(key);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  // A listener of another user is never handed over to.
  if (!PeerIsThisUser(socket.socketDescriptor())) return false;
  socket.write(kComeForward);
  QByteArray answer;
  QDeadlineTimer deadline(kConnectTimeoutMs);
  while (answer.size() < qsizetype(sizeof kCameForward - 1) && socket.waitForReadyRead(int(deadline.remainingTime())))
    answer += socket.readAll();
  return answer == kCameForward;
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

// Peers are few and brief: one over the limit, of another user, or too slow
// to send its request is dropped, so junk cannot use up the open files.
void Serve(QLocalSocket* peer) {
  if (heldPeers >= SingleInstance.MaxPeers || !PeerIsThisUser(peer->socketDescriptor())) {
    peer->abort();
    peer->deleteLater();
    return;
  }
  heldPeers++;
  QObject::connect(peer, &QObject::destroyed, [] { heldPeers--; });
  QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  QTimer::singleShot(SingleInstance.PeerTimeoutMs, peer, [peer] {
    peer->abort();
    peer->deleteLater();
  });
  QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
    // Anything but the one request is dropped unanswered.
    if (peer->bytesAvailable() < qint64(sizeof kComeForward - 1)) return;
    const QByteArray request = peer->read(sizeof kComeForward - 1);
    if (request != kComeForward) {
      peer->abort();
      return;
    }
    ComeForward();
    peer->write(kCameForward);
    peer->disconnectFromServer();
  });
}

bool Listen(const QString& key) {
  QLocalServer::removeServer(key);  // only a copy holding the lock gets here
  return server->listen(key);
}

void StartServer(const QString& key) {
  server = new QLocalServer(QCoreApplication::instance());
  server->setSocketOptions(QLocalServer::UserAccessOption);  // this user only
  server->setMaxPendingConnections(4);
  QObject::connect(server, &QLocalServer::newConnection, server, [] {
    while (QLocalSocket* peer = server->nextPendingConnection()) Serve(peer);
  });
  Listen(key);
  // The server closes itself when accepting fails (no file descriptor left,
  // say); this copy still holds the lock, so it listens again.
  auto* relisten = new QTimer(server);
  QObject::connect(relisten, &QTimer::timeout, server, [key] {
    if (!server->isListening()) Listen(key);
  });
  relisten->start(kRelistenMs);
}

// Takes the lock that marks the first copy; it goes with the process.
bool TakeLock(const QString& key) {
  const QByteArray path = QFile::encodeName(key + QStringLiteral(".lock"));
  const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  lockFd = fd;
  return true;
}

void Refuse(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  std::fprintf(stderr, "%s\n", utf8.constData());
  ShowMessageBox(utf8.constData(), kApplicationTitle, MB_ICONSTOP);
}

}  // namespace

QString SingleInstanceKey() {
  const QString folder = Folder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle);
}

bool AnotherCopyRunning() {
  const QString key = SingleInstanceKey();
  if (key.isEmpty()) {
    Refuse(QStringLiteral("%1 cannot make a private folder for its one-copy check (%2 belongs to another user or "
                          "is not a folder). It ends without touching any drive.")
               .arg(QString::fromLatin1(kApplicationTitle), QDir::tempPath() + QStringLiteral("/varnok-%1").arg(getuid())));
    return true;
  }
  QDeadlineTimer deadline(SingleInstance.ReachMs);
  for (;;) {
    if (AskRunningCopy(key)) return true;
    if (TakeLock(key)) {
      StartServer(key);
      return false;
    }
    // A first copy holds the lock: it may be starting, or unable to accept.
    if (deadline.hasExpired()) break;
    QThread::msleep(100);
  }
  Refuse(QStringLiteral("Another copy of %1 is running but does not answer. This copy ends without touching any drive.")
             .arg(QString::fromLatin1(kApplicationTitle)));
  return true;
}

void StopSingleInstanceServer() {
  delete server;
  server = nullptr;
  heldPeers = 0;
  if (lockFd >= 0) close(lockFd);
  lockFd = -1;
  SingleInstance = SingleInstanceState{};
}
