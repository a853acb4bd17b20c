#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "app/single_instance.h"
#include "tests/support/window_fixture.h"

class SingleInstanceTest : public WindowTest {
 protected:
  void TearDown() override {
    StopSingleInstanceServer();
    WindowTest::TearDown();
  }

  // A second copy of the real program, started as a user would.
  static int RunSecondCopy(QProcess& copy) {
    copy.setProgram(QStringLiteral(VARNOK_PROGRAM));
    copy.setArguments({QStringLiteral("/au")});
    copy.start();
    if (!copy.waitForStarted(5000)) return -1;
    // The copy must end on its own; the test handles events meanwhile so
    // this process can answer it.
    if (!WaitFor([&] { return copy.state() == QProcess::NotRunning; }, 20000)) return -2;
    return copy.exitCode();
  }
};

TEST_F(SingleInstanceTest, SecondCopyEndsAtOnceAndBringsTheFirstForward) {
  ASSERT_FALSE(AnotherCopyRunning());  // this process is the first copy
  TfrmMain& form = OpenShown();
  form.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));

  QProcess copy;
  EXPECT_EQ(RunSecondCopy(copy), 0);
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(WaitFor([&] { return !form.isMinimized(); }));
}

TEST_F(SingleInstanceTest, FirstCopyIgnoresAnythingButTheOneRequest) {
  ASSERT_FALSE(AnotherCopyRunning());
  TfrmMain& form = OpenShown();
  form.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));

  QLocalSocket socket;
  socket.connectToServer(SingleInstanceKey());
  ASSERT_TRUE(socket.waitForConnected(2000));
  socket.write("show-me-everything\n");
  socket.flush();
  EXPECT_TRUE(WaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(form.isMinimized());
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedCopyDoesNotStopTheNextStart) {
  const QString path = SingleInstanceKey().startsWith(QLatin1Char('/'))
                           ? SingleInstanceKey()
                           : QDir::tempPath() + QLatin1Char('/') + SingleInstanceKey();
  QLocalServer::removeServer(SingleInstanceKey());
  // A bound socket whose owner is gone: the file stays, nobody listens.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  ASSERT_LT(size_t(native.size()), sizeof address.sun_path);
  memcpy(address.sun_path, native.constData(), native.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);

  EXPECT_FALSE(AnotherCopyRunning());
  QLocalSocket client;
  client.connectToServer(SingleInstanceKey());
  EXPECT_TRUE(client.waitForConnected(2000));  // this copy now answers later ones
}

// A unix socket address for a path.
sockaddr_un Address(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  memcpy(address.sun_path, native.constData(), std::min(size_t(native.size()), sizeof address.sun_path - 1));
  return address;
}

// A child process that opens `count` connections to the first copy, sends
// `junk` on each and holds them until it is killed.
pid_t Flood(const QString& key, int count, const char* junk) {
  const sockaddr_un address = Address(key);
  const pid_t child = fork();
  if (child != 0) return child;
  for (int i = 0; i < count; i++) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    if (write(fd, junk, strlen(junk)) < 0) break;
  }
  pause();
  _exit(0);
}

void Kill(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(SingleInstanceTest, SlowPeerIsDroppedAfterAShortTimeOut) {
  SingleInstance.PeerTimeoutMs = 200;
  ASSERT_FALSE(AnotherCopyRunning());
  QLocalSocket slow;
  slow.connectToServer(SingleInstanceKey());
  ASSERT_TRUE(slow.waitForConnected(2000));
  slow.write("come-");  // part of the request, never the rest
  slow.flush();
  EXPECT_TRUE(WaitFor([&] { return slow.state() == QLocalSocket::UnconnectedState; }));
}

// Far more silent peers than the open-file limit leaves room for: the first
// copy keeps its socket and its lock, and answers a real second copy once the
// junk has timed out.
TEST_F(SingleInstanceTest, FloodOfSilentPeersLeavesTheFirstCopyInCharge) {
  SingleInstance.PeerTimeoutMs = 300;
  ASSERT_FALSE(AnotherCopyRunning());
  TfrmMain& form = OpenShown();
  form.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));

  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  const auto openFiles = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(openFiles) + 24;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  const pid_t flood = Flood(SingleInstanceKey(), 200, "x");
  // Serve the flood for a while under the tight limit.
  WaitFor([] { return false; }, 1500);
  const bool stillListening = QFile::exists(SingleInstanceKey());
  Kill(flood);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_TRUE(stillListening) << "the socket file went away under the flood";

  QProcess copy;
  EXPECT_EQ(RunSecondCopy(copy), 0);
  EXPECT_TRUE(WaitFor([&] { return !form.isMinimized(); })) << "the second copy did not reach the first";
}

TEST_F(SingleInstanceTest, SecondCopyThatCannotReachALiveFirstCopyEndsWithoutTouchingADrive) {
  SingleInstance.ReachMs = 300;
  // A live first copy whose socket is gone: it still holds the lock.
  const QString key = SingleInstanceKey();
  ASSERT_FALSE(key.isEmpty());
  QLocalServer::removeServer(key);
  const int held = open(QFile::encodeName(key + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));

  EXPECT_TRUE(AnotherCopyRunning());
  close(held);
  ASSERT_EQ(1u, messages.size());
  EXPECT_NE(std::string::npos, messages[0].Text.find("running but does not answer")) << messages[0].Text;
  EXPECT_EQ(MB_ICONSTOP, messages[0].Flags);
  EXPECT_FALSE(QFile::exists(key)) << "the refused copy must not listen in the first copy's place";
  EXPECT_EQ(nullptr, DriveAccess.SendCommand) << "no layer is loaded";
}

// Without a runtime folder the socket lives in a folder of this user's in the
// temporary folder; a stranger cannot plant a listener there.
class SingleInstanceWithoutRuntimeFolder : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    savedTmp_ = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(tmp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    folder_ = tmp_.path() + QStringLiteral("/varnok-%1").arg(getuid());
  }
  void TearDown() override {
    SingleInstanceTest::TearDown();
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    if (savedTmp_.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", savedTmp_);
  }
  QTemporaryDir tmp_;
  QString folder_;
  QByteArray savedRuntime_, savedTmp_;
};

TEST_F(SingleInstanceWithoutRuntimeFolder, SocketGoesIntoAPrivateFolderOfThisUser) {
  ASSERT_FALSE(AnotherCopyRunning());
  EXPECT_EQ(folder_ + QStringLiteral("/VEM Varnok"), SingleInstanceKey());
  struct stat st {};
  ASSERT_EQ(0, lstat(QFile::encodeName(folder_).constData(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(getuid(), st.st_uid);
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(SingleInstanceWithoutRuntimeFolder, FolderThatIsNotThisUsersIsRefused) {
  // A link planted where the folder goes, to a folder anyone may enter.
  const QString open = tmp_.path() + QStringLiteral("/open");
  ASSERT_EQ(0, mkdir(QFile::encodeName(open).constData(), 0777));
  ASSERT_EQ(0, symlink(QFile::encodeName(open).constData(), QFile::encodeName(folder_).constData()));

  EXPECT_TRUE(AnotherCopyRunning());
  ASSERT_EQ(1u, messages.size());
  EXPECT_NE(std::string::npos, messages[0].Text.find("private folder")) << messages[0].Text;
  EXPECT_TRUE(QDir(open).isEmpty()) << "nothing may be put into the planted folder";
}

// Root's copy meets a listener of another user at its socket's place: it
// neither hands over to it nor ends, and takes the socket for itself.
TEST_F(SingleInstanceTest, ListenerOfAnotherUserIsNeverHandedOver) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const QString key = SingleInstanceKey();
  QLocalServer::removeServer(key);
  const sockaddr_un address = Address(key);
  int report[2];
  ASSERT_EQ(0, pipe(report));
  const pid_t stranger = fork();
  if (stranger == 0) {
    // Bound as root in root's folder, listening as nobody: that is whom a client sees.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    if (syscall(SYS_setresuid, 65534, 65534, 65534) != 0 || listen(fd, 4) != 0) _exit(2);
    const char ready = 'r';
    if (write(report[1], &ready, 1) != 1) _exit(3);
    pollfd waitPeer{fd, POLLIN, 0};
    if (poll(&waitPeer, 1, 5000) != 1) _exit(4);
    const int peer = accept(fd, nullptr, nullptr);
    char got[64];
    pollfd waitBytes{peer, POLLIN, 0};
    const ssize_t n = poll(&waitBytes, 1, 3000) == 1 ? read(peer, got, sizeof got) : 0;
    const char count = static_cast<char>(n);
    if (write(report[1], &count, 1) != 1) _exit(5);
    _exit(0);
  }
  close(report[1]);
  char ready = 0;
  ASSERT_EQ(1, read(report[0], &ready, 1));

  EXPECT_FALSE(AnotherCopyRunning()) << "handed over to a stranger";
  char received = -1;
  EXPECT_EQ(1, read(report[0], &received, 1));
  EXPECT_EQ(0, received) << "the stranger was sent the request";
  close(report[0]);
  waitpid(stranger, nullptr, 0);

  QLocalSocket client;
  client.connectToServer(key);
  EXPECT_TRUE(client.waitForConnected(2000)) << "this copy answers later ones now";
}
