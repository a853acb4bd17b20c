#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "app/application.h"

SingleInstanceState SingleInstance;
void (*OnComeForward)() = nullptr;

namespace {

constexpr char kComeForward[] = "come-forward\n";
constexpr char kCameForward[] = "ok\n";
constexpr size_t kRequestSize = sizeof kComeForward - 1;
constexpr size_t kAnswerSize = sizeof kCameForward - 1;
constexpr int kAnswerTimeoutMs = 1000;
constexpr int kRetryAcceptMs = 200;
constexpr int kBacklog = 4;

// A socket's address: a path in the folder, or a name in the abstract
// namespace (a leading NUL, no file behind it).
struct Address {
  sockaddr_un at{};
  socklen_t size = 0;
};

// A socket the first copy listens on, with its notifier.
struct Listener {
  int fd = -1;
  QSocketNotifier* accepting = nullptr;
};

// The first copy's side: the socket in the folder, the hold, the peers it
// serves and the lock. Every notifier and timer hangs off `owner`.
struct Server {
  QObject* owner = nullptr;
  Listener folder;
  // The hold: a socket bound to a name of this user's in the abstract
  // namespace. It is no file, so removing the folder cannot drop it; the
  // name goes with the process.
  Listener hold;
  QByteArray socketPath;
  int lockFd = -1;
  int heldPeers = 0;
};
Server server;

// The user the other end of a connected Unix socket runs as (for a client,
// the listener's as it was when it began to listen); false when unknown.
bool PeerUid(int fd, uid_t& uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  uid = cred.uid;
  return true;
}

bool PeerIsThisUser(int fd) {
  uid_t uid = 0;
  return PeerUid(fd, uid) && uid == getuid();
}

// False when the path does not fit a socket address.
bool MakeAddress(const QByteArray& path, Address& address) {
  address = {};
  address.at.sun_family = AF_UNIX;
  if (size_t(path.size()) >= sizeof address.at.sun_path) return false;
  std::memcpy(address.at.sun_path, path.constData(), size_t(path.size()));
  address.size = sizeof address.at;
  return true;
}

// A real folder of this user's that nobody else may enter; with tighten, a
// folder of this user's open to others is closed first.
bool PrivateFolder(const QByteArray& path, bool tighten) {
  struct stat st {};
  if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  return tighten && chmod(path.constData(), 0700) == 0;
}

// Where the folder goes without a usable runtime folder.
QByteArray FallbackFolder() {
  if (getuid() == 0) return QByteArray::fromStdString(SingleInstance.RootFolder);
  QByteArray home = qgetenv("HOME");
  if (home.isEmpty()) {
    const passwd* account = getpwuid(getuid());
    if (account != nullptr && account->pw_dir != nullptr) home = account->pw_dir;
  }
  if (home.isEmpty()) return "~/.cache/varnok";  // named in the message; never made
  return home + "/.cache/varnok";
}

// Receives from a connected socket until `size` bytes came, the other end
// closed, or the deadline passed.
QByteArray ReceiveUpTo(int fd, size_t size, const QDeadlineTimer& deadline) {
  QByteArray got;
  while (size_t(got.size()) < size) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, int(deadline.remainingTime()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - size_t(got.size())), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buffer, n);
  }
  return got;
}

// Asks a running copy of this user to come forward; true once it said it did.
bool AskRunningCopy(const Address& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Non-blocking: a full backlog is "not now" rather than a wait.
  bool answered = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address.at), address.size) == 0 &&
      // A listener of another user is never handed over to.
      PeerIsThisUser(fd) && send(fd, kComeForward, kRequestSize, MSG_NOSIGNAL) == ssize_t(kRequestSize))
    answered = ReceiveUpTo(fd, kAnswerSize, QDeadlineTimer(kAnswerTimeoutMs)) == kCameForward;
  close(fd);
  return answered;
}

// One connection of a later copy. Peers are few and brief: one that sends
// anything but the request, or is too slow to send it, is dropped, so junk
// cannot use up the open files.
class Peer : public QObject {
 public:
  Peer(int fd, QObject* parent) : QObject(parent), fd_(fd), readable_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    server.heldPeers++;
    QObject::connect(readable_, &QSocketNotifier::activated, this, [this] { Read(); });
    QTimer::singleShot(SingleInstance.PeerTimeoutMs, this, [this] { Drop(); });
  }
  ~Peer() override {
    delete readable_;
    close(fd_);
    server.heldPeers--;
  }

 private:
  void Drop() {
    readable_->setEnabled(false);
    deleteLater();
  }
  void Read() {
    char buffer[kRequestSize];
    const ssize_t n = recv(fd_, buffer, kRequestSize - got_, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // Closed, failed, or anything but the one request: dropped unanswered.
    if (n <= 0 || std::memcmp(buffer, kComeForward + got_, size_t(n)) != 0) return Drop();
    got_ += size_t(n);
    if (got_ < kRequestSize) return;
    if (OnComeForward) OnComeForward();
    send(fd_, kCameForward, kAnswerSize, MSG_NOSIGNAL | MSG_DONTWAIT);
    Drop();
  }

  int fd_;
  QSocketNotifier* readable_;
  size_t got_ = 0;
};

void AcceptPeers(Listener& listener) {
  for (;;) {
    const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (server.heldPeers >= SingleInstance.MaxPeers || !PeerIsThisUser(fd))
        close(fd);
      else
        new Peer(fd, server.owner);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // No file left (a flood, say): the waiting connection would wake the
    // notifier at once again, so rest a moment; dropped peers free files.
    listener.accepting->setEnabled(false);
    QTimer::singleShot(kRetryAcceptMs, server.owner, [&listener] { listener.accepting->setEnabled(true); });
    return;
  }
}

// Binds and listens at the address; the socket, or -1 with errno set.
int ListenAt(const Address& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address.at), address.size) != 0 || listen(fd, kBacklog) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void Serve(Listener& listener, int fd) {
  if (server.owner == nullptr) server.owner = new QObject(QCoreApplication::instance());
  listener.fd = fd;
  listener.accepting = new QSocketNotifier(fd, QSocketNotifier::Read, server.owner);
  QObject::connect(listener.accepting, &QSocketNotifier::activated, server.owner,
                   [&listener] { AcceptPeers(listener); });
}

// Only a copy holding the lock and the hold gets here: a socket left by a
// crashed copy is removed first.
void StartServer(const QByteArray& path) {
  Address address;
  if (!MakeAddress(path, address)) return;
  unlink(path.constData());
  const int fd = ListenAt(address);
  if (fd < 0) return;
  server.socketPath = path;
  Serve(server.folder, fd);
}

// Takes the lock that marks the first copy; it goes with the process.
bool TakeLock(const QByteArray& path) {
  const int fd = open((path + ".lock").constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  server.lockFd = fd;
  return true;
}

void ReleaseLock() {
  if (server.lockFd >= 0) close(server.lockFd);
  server.lockFd = -1;
}

// The hold's name: this user's, and the runtime folder's as the environment
// names it (else the folder used without one), whether that folder is there,
// private, or gone. A copy whose folder was removed and made again, or not,
// still finds the copy that holds it.
Address HoldAddress() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray named =
      runtime.isEmpty() ? FallbackFolder() : QFile::encodeName(QDir::cleanPath(QFile::decodeName(runtime)));
  const QByteArray name = QByteArray(1, '\0') + kApplicationTitle + ' ' + QByteArray::number(getuid()) + ' ' +
                          QCryptographicHash::hash(named, QCryptographicHash::Sha256).toHex();
  Address address;
  address.at.sun_family = AF_UNIX;
  std::memcpy(address.at.sun_path, name.constData(), size_t(name.size()));  // 87 bytes at most
  address.size = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
  return address;
}

enum class Hold { Taken, Busy, Stranger, Failed };

// Takes the hold. Busy: a copy of this user holds it, or nobody can tell
// whose it is; Stranger: a listener of another user (`owner`) has its name;
// Failed: it cannot be had (`error`).
Hold TakeHold(const Address& address, uid_t& owner, int& error) {
  const int fd = ListenAt(address);
  if (fd >= 0) {
    Serve(server.hold, fd);
    return Hold::Taken;
  }
  error = errno;
  if (error != EADDRINUSE) return Hold::Failed;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const bool known = probe >= 0 &&
                     connect(probe, reinterpret_cast<const sockaddr*>(&address.at), address.size) == 0 &&
                     PeerUid(probe, owner);
  if (probe >= 0) close(probe);
  return known && owner != getuid() ? Hold::Stranger : Hold::Busy;
}

Ending Refuse(const QString& text) {
  ShowEndingBox(Ending::OneCopyCheckFailed, text.toStdString());
  return Ending::OneCopyCheckFailed;
}

}  // namespace

QString SingleInstanceFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && PrivateFolder(runtime, false)) return QFile::decodeName(runtime);
  const QByteArray folder = FallbackFolder();
  if (!folder.startsWith('/')) return {};
  if (getuid() != 0) mkdir(folder.left(folder.lastIndexOf('/')).constData(), 0700);  // ~/.cache
  mkdir(folder.constData(), 0700);
  return PrivateFolder(folder, true) ? QFile::decodeName(folder) : QString();
}

QString SingleInstanceKey() {
  const QString folder = SingleInstanceFolder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle);
}

std::optional<Ending> SingleInstanceEnding(bool autoMode) {
  const QString title = QString::fromLatin1(kApplicationTitle);
  const auto cameForward = [autoMode]() -> Ending {
    if (!autoMode) return Ending::SecondCopy;
    ShowEndingBox(Ending::AnotherCopyRunning);
    return Ending::AnotherCopyRunning;
  };
  // A copy that holds the hold is found even when its folder is gone.
  const Address hold = HoldAddress();
  if (AskRunningCopy(hold)) return cameForward();
  const QString key = SingleInstanceKey();
  Address address;
  if (key.isEmpty() || !MakeAddress(QFile::encodeName(key), address))
    return Refuse(QStringLiteral("%1 cannot make its private folder %2 (it belongs to another user, is not a "
                                 "folder, cannot be made, or its path is too long); this run changed nothing.")
                      .arg(title, key.isEmpty() ? QFile::decodeName(FallbackFolder()) : key));
  const QByteArray path = QFile::encodeName(key);
  QDeadlineTimer deadline(SingleInstance.ReachMs);
  for (;;) {
    if (AskRunningCopy(address) || AskRunningCopy(hold)) return cameForward();
    if (TakeLock(path)) {
      uid_t owner = 0;
      int error = 0;
      switch (TakeHold(hold, owner, error)) {
        case Hold::Taken:
          StartServer(path);
          return std::nullopt;
        case Hold::Stranger:
          ReleaseLock();
          return Refuse(QStringLiteral("Another user (uid %1) holds the one-copy mark of %2; this run changed "
                                       "nothing.")
                            .arg(owner)
                            .arg(title));
        case Hold::Failed:
          ReleaseLock();
          return Refuse(QStringLiteral("%1 cannot take its one-copy mark (%2); this run changed nothing.")
                            .arg(title, QString::fromLocal8Bit(std::strerror(error))));
        case Hold::Busy:
          // A copy whose folder was removed and made again: it is asked again.
          ReleaseLock();
          break;
      }
    }
    // A first copy holds the lock or the hold: it may be starting, or unable
    // to accept.
    if (deadline.hasExpired()) break;
    QThread::msleep(100);
  }
  return Refuse(QStringLiteral("Another copy of %1 is running but does not answer; this run changed nothing.")
                    .arg(title));
}

void StopSingleInstanceServer() {
  delete server.owner;  // the peers close their sockets
  if (server.folder.fd >= 0) {
    close(server.folder.fd);
    unlink(server.socketPath.constData());
  }
  if (server.hold.fd >= 0) close(server.hold.fd);
  if (server.lockFd >= 0) close(server.lockFd);
  server = Server{};
  SingleInstance = SingleInstanceState{};
}
