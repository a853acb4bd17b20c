#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/single_instance.h"
#include "tests/support/window_fixture.h"

namespace {

constexpr uid_t kNobody = 65534;

sockaddr_un Address(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  memcpy(address.sun_path, native.constData(), std::min(size_t(native.size()), sizeof address.sun_path - 1));
  return address;
}

// A connected socket to the path, or -1.
int Connect(const QString& path) {
  const sockaddr_un address = Address(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// True once the other end has closed the connection (handles events meanwhile).
bool ClosedByPeer(int fd) {
  return WaitFor([fd] {
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  });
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

// A socket listening at `key` as user nobody, who first makes `folder` (0777)
// unless it is empty (then root binds, nobody listens); -1 on failure. Listening happens in a child that then
// ends; this process keeps the socket, so it can see whether anyone called.
int StrangerListening(const QString& folder, const QString& key) {
  const QByteArray folderName = QFile::encodeName(folder);
  const sockaddr_un address = Address(key);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    // In root's own folder root binds; a client sees whoever listens.
    const auto bindHere = [&] { return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0; };
    if (folderName.isEmpty() && !bindHere()) _exit(3);
    if (syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0) _exit(1);
    if (syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) _exit(1);
    if (!folderName.isEmpty() && (mkdir(folderName.constData(), 0777) != 0 || !bindHere())) _exit(2);
    if (listen(fd, 4) != 0) _exit(3);
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return fd;
  close(fd);
  return -1;
}

// The bytes the first caller of a stranger's listener sent, or -1 when nobody
// called. Whoever called has closed the connection by now.
ssize_t SentToStranger(int listener) {
  const int peer = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (peer < 0) return -1;
  char got[64];
  ssize_t total = 0, n = 0;
  while ((n = recv(peer, got, sizeof got, MSG_DONTWAIT)) > 0) total += n;
  close(peer);
  return total;
}

// A socket of user nobody's, listening at `name` in the abstract namespace;
// -1 on failure. As StrangerListening, this process keeps the socket.
int StrangerHolding(const QByteArray& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0) _exit(1);
    if (syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) _exit(1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0) _exit(2);
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return fd;
  close(fd);
  return -1;
}

// Runs a shell command as user nobody.
bool AsNobody(const QString& command) {
  return QProcess::execute(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"),
                                                       QStringLiteral("--"), QStringLiteral("sh"),
                                                       QStringLiteral("-c"), command}) == 0;
}

struct ProgramRun {
  int status = -1;
  QString errors;  // what it printed on stderr
};

// The real program, started with these arguments, ended on its own while
// this process handles events (so it can answer as the first copy).
ProgramRun RunProgram(const QString& program, const QStringList& arguments) {
  QProcess copy;
  copy.setProgram(program);
  copy.setArguments(arguments);
  copy.start();
  ProgramRun run;
  if (!copy.waitForStarted(5000)) return run;
  if (!WaitFor([&] { return copy.state() == QProcess::NotRunning; }, 20000)) {
    copy.kill();
    copy.waitForFinished();
    return run;
  }
  run.status = copy.exitStatus() == QProcess::NormalExit ? copy.exitCode() : -1;
  run.errors = QString::fromUtf8(copy.readAllStandardError());
  return run;
}

}  // namespace

class SingleInstanceTest : public WindowTest {
 protected:
  void TearDown() override {
    StopSingleInstanceServer();
    WindowTest::TearDown();
  }
};

// A person's second start brings the first copy forward and ends with 0; a
// script's second "/au" run is told it changed nothing, once, and ends with 18.
TEST_F(SingleInstanceTest, SecondCopyBringsTheFirstForwardAndSaysWhatItDid) {
  struct Case {
    QStringList arguments;
    int status;
    const char* printed;  // nullptr: nothing on stderr
  } cases[] = {
      {{}, 0, nullptr},
      {{QStringLiteral("/au")}, 18, "Another copy of VEM Varnok is running; this run changed nothing."},
      {{QStringLiteral("/AU")}, 18, "Another copy of VEM Varnok is running; this run changed nothing."},
  };
  ASSERT_FALSE(SingleInstanceEnding(false));  // this process is the first copy
  TfrmMain& form = OpenShown();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    form.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));
    const ProgramRun run = RunProgram(QStringLiteral(VARNOK_PROGRAM), c.arguments);
    EXPECT_EQ(run.status, c.status);
    if (c.printed == nullptr)
      EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    else
      EXPECT_EQ(run.errors.count(QString::fromUtf8(c.printed)), 1) << run.errors.toStdString();
    EXPECT_TRUE(WaitFor([&] { return !form.isMinimized(); }));
  }
}

TEST_F(SingleInstanceTest, FirstCopyDropsAnythingButTheOneRequestUnanswered) {
  ASSERT_FALSE(SingleInstanceEnding(false));
  TfrmMain& form = OpenShown();
  form.showMinimized();
  ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));

  for (const char* junk : {"show-me-everything\n", "come-forwarX\n", "\n"}) {
    SCOPED_TRACE(junk);
    const int fd = Connect(SingleInstanceKey());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(strlen(junk)), send(fd, junk, strlen(junk), MSG_NOSIGNAL));
    EXPECT_TRUE(ClosedByPeer(fd));  // closed without a byte of answer
    close(fd);
  }
  EXPECT_TRUE(form.isMinimized());
}

TEST_F(SingleInstanceTest, RequestSentInPiecesIsAnswered) {
  ASSERT_FALSE(SingleInstanceEnding(false));
  const int fd = Connect(SingleInstanceKey());
  ASSERT_GE(fd, 0);
  for (const char* piece : {"come", "-for", "ward\n"}) {
    ASSERT_EQ(ssize_t(strlen(piece)), send(fd, piece, strlen(piece), MSG_NOSIGNAL));
    WaitFor([] { return false; }, 30);  // let the first copy read each piece alone
  }
  QByteArray answer;
  ASSERT_TRUE(WaitFor([&] {
    char buffer[8];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answer.append(buffer, n);
    return n == 0;
  }));
  close(fd);
  EXPECT_EQ(answer, QByteArray("ok\n"));
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedCopyDoesNotStopTheNextStart) {
  const QString key = SingleInstanceKey();
  ASSERT_FALSE(key.isEmpty());
  unlink(QFile::encodeName(key).constData());
  // A bound socket whose owner is gone: the file stays, nobody listens.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_un address = Address(key);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);

  EXPECT_FALSE(SingleInstanceEnding(true));
  const int client = Connect(key);
  EXPECT_GE(client, 0) << "this copy now answers later ones";
  if (client >= 0) close(client);
  StopSingleInstanceServer();
  EXPECT_FALSE(QFile::exists(key)) << "the socket goes with the copy that listened";
}

TEST_F(SingleInstanceTest, SlowPeerIsDroppedAfterAShortTimeOut) {
  SingleInstance.PeerTimeoutMs = 200;
  ASSERT_FALSE(SingleInstanceEnding(false));
  const int slow = Connect(SingleInstanceKey());
  ASSERT_GE(slow, 0);
  ASSERT_EQ(5, send(slow, "come-", 5, MSG_NOSIGNAL));  // part of the request, never the rest
  EXPECT_TRUE(ClosedByPeer(slow));
  close(slow);
}

// Far more silent peers than the open-file limit leaves room for: the first
// copy keeps its socket and its lock, and answers a real second copy once the
// junk has timed out.
TEST_F(SingleInstanceTest, FloodOfSilentPeersLeavesTheFirstCopyInCharge) {
  SingleInstance.PeerTimeoutMs = 300;
  ASSERT_FALSE(SingleInstanceEnding(false));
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

  EXPECT_EQ(RunProgram(QStringLiteral(VARNOK_PROGRAM), {}).status, 0);
  EXPECT_TRUE(WaitFor([&] { return !form.isMinimized(); })) << "the second copy did not reach the first";
}

TEST_F(SingleInstanceTest, FirstCopyThatDoesNotAnswerEndsTheRunWith19) {
  // A live first copy whose socket is gone: it still holds the lock.
  const QString key = SingleInstanceKey();
  ASSERT_FALSE(key.isEmpty());
  unlink(QFile::encodeName(key).constData());
  const int held = open(QFile::encodeName(key + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));

  for (bool autoMode : {false, true}) {
    SCOPED_TRACE(autoMode ? "/au" : "no /au");
    messages.clear();
    SingleInstance.ReachMs = 300;
    EXPECT_EQ(SingleInstanceEnding(autoMode), Ending::OneCopyCheckFailed);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Another copy of VEM Varnok is running but does not answer; this run changed nothing.",
              messages[0].Text);
    EXPECT_EQ(MB_ICONSTOP, messages[0].Flags);
    EXPECT_FALSE(QFile::exists(key)) << "the refused copy must not listen in the first copy's place";
    EXPECT_EQ(nullptr, DriveAccess.SendCommand) << "no layer is loaded";
  }
  close(held);
  EXPECT_EQ(EndingOf(Ending::OneCopyCheckFailed).exitStatus, 19);
}

// Root's copy meets a listener of another user at its socket's place: it
// sends it nothing, does not end, and takes the socket for itself.
TEST_F(SingleInstanceTest, ListenerOfAnotherUserIsNeverHandedOver) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const QString key = SingleInstanceKey();
  unlink(QFile::encodeName(key).constData());
  const int stranger = StrangerListening({}, key);
  ASSERT_GE(stranger, 0);

  EXPECT_FALSE(SingleInstanceEnding(true)) << "handed over to a stranger, or ended";
  const ssize_t sent = SentToStranger(stranger);
  EXPECT_LE(sent, 0) << "the stranger was sent the request";
  close(stranger);

  const int client = Connect(key);
  EXPECT_GE(client, 0) << "this copy answers later ones now";
  if (client >= 0) close(client);
}

// A runtime folder of the test's own, which a case may remove.
class SingleInstanceInOwnRuntimeFolder : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(tmp_.isValid());
    runtime_ = QFile::encodeName(tmp_.path() + QStringLiteral("/runtime"));
    ASSERT_EQ(0, mkdir(runtime_.constData(), 0700));
    qputenv("XDG_RUNTIME_DIR", runtime_);
  }
  void TearDown() override {
    SingleInstanceTest::TearDown();
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
  }
  QTemporaryDir tmp_;
  QByteArray runtime_, savedRuntime_;
};

// The runtime folder goes while this copy runs (a session's cleanup): a later
// start still brings it forward, however the folder was made again, and a
// later "/au" is told it changed nothing.
TEST_F(SingleInstanceInOwnRuntimeFolder, LaterCopiesFindTheFirstAfterTheFolderWentAway) {
  ASSERT_FALSE(SingleInstanceEnding(false));
  TfrmMain& form = OpenShown();
  const struct {
    const char* name;
    int mode;  // -1: not made again
    QStringList arguments;
    int status;
  } cases[] = {
      {"not made again", -1, {}, 0},
      {"made again open to others", 0755, {}, 0},
      {"made again private", 0700, {}, 0},
      {"made again private, /au", 0700, {QStringLiteral("/au")}, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), QFile::decodeName(runtime_)}));
    if (c.mode >= 0) {
      ASSERT_EQ(0, mkdir(runtime_.constData(), mode_t(c.mode)));
      ASSERT_EQ(0, chmod(runtime_.constData(), mode_t(c.mode)));
    }
    form.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return form.isMinimized(); }));
    const ProgramRun run = RunProgram(QStringLiteral(VARNOK_PROGRAM), c.arguments);
    EXPECT_EQ(run.status, c.status) << run.errors.toStdString();
    EXPECT_TRUE(WaitFor([&] { return !form.isMinimized(); })) << "the later copy did not reach this one";
  }
}

// Another user got the name of this user's hold first: the run ends with 19
// and one message, sends the stranger nothing, and neither listens in the
// folder nor keeps the lock.
TEST_F(SingleInstanceInOwnRuntimeFolder, HoldNamedFirstByAnotherUserEndsTheRunWith19) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // The name a copy of this user with this runtime folder holds.
  const QByteArray name = QByteArray(1, '\0') + "VEM Varnok " + QByteArray::number(getuid()) + ' ' +
                          QCryptographicHash::hash(runtime_, QCryptographicHash::Sha256).toHex();
  const int stranger = StrangerHolding(name);
  ASSERT_GE(stranger, 0);
  const QString key = SingleInstanceKey();
  for (bool autoMode : {false, true}) {
    SCOPED_TRACE(autoMode ? "/au" : "no /au");
    messages.clear();
    SingleInstance.ReachMs = 300;
    EXPECT_EQ(SingleInstanceEnding(autoMode), Ending::OneCopyCheckFailed);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("Another user (uid 65534) holds the one-copy mark of VEM Varnok; this run changed nothing.",
              messages[0].Text);
    EXPECT_FALSE(QFile::exists(key)) << "the refused copy listens in the folder";
    const int lock = open(QFile::encodeName(key + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(0, flock(lock, LOCK_EX | LOCK_NB)) << "the refused copy keeps the lock";
    if (lock >= 0) close(lock);
  }
  int calls = 0;
  ssize_t sent = 0;
  for (ssize_t n; (n = SentToStranger(stranger)) >= 0; ++calls) sent += n;
  close(stranger);
  EXPECT_GT(calls, 0) << "the copy did not look who holds the name";
  EXPECT_EQ(sent, 0) << "the stranger was sent the request";
}

// Without a runtime folder root meets its later copies in RootFolder (here in
// a folder anyone may write to, as /tmp, so that another user can try to take
// it first).
class SingleInstanceWithoutRuntimeFolder : public SingleInstanceTest {
 protected:
  void SetUp() override {
    SingleInstanceTest::SetUp();
    if (getuid() != 0) GTEST_SKIP() << "root's folder; another user plants things with runuser";
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    savedTmp_ = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(tmp_.isValid());
    shared_ = tmp_.path() + QStringLiteral("/shared");
    ASSERT_EQ(0, chmod(QFile::encodeName(tmp_.path()).constData(), 0755));
    ASSERT_EQ(0, mkdir(QFile::encodeName(shared_).constData(), 0777));
    ASSERT_EQ(0, chmod(QFile::encodeName(shared_).constData(), 01777));
    folder_ = shared_ + QStringLiteral("/varnok");
    SingleInstance.RootFolder = QFile::encodeName(folder_).toStdString();
  }
  void TearDown() override {
    SingleInstanceTest::TearDown();
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    if (savedTmp_.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", savedTmp_);
  }
  QTemporaryDir tmp_;
  QString shared_, folder_;
  QByteArray savedRuntime_, savedTmp_;
};

TEST_F(SingleInstanceWithoutRuntimeFolder, RootMakesItsFolderPrivate) {
  for (bool existsOpen : {false, true}) {
    SCOPED_TRACE(existsOpen ? "left open by root" : "made now");
    rmdir(QFile::encodeName(folder_).constData());
    if (existsOpen) {
      ASSERT_EQ(0, mkdir(QFile::encodeName(folder_).constData(), 0755));
    }
    ASSERT_FALSE(SingleInstanceEnding(false));
    EXPECT_EQ(folder_ + QStringLiteral("/VEM Varnok"), SingleInstanceKey());
    struct stat st {};
    ASSERT_EQ(0, lstat(QFile::encodeName(folder_).constData(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(0700u, st.st_mode & 0777);
    StopSingleInstanceServer();
    SingleInstance.RootFolder = QFile::encodeName(folder_).toStdString();
    QFile::remove(folder_ + QStringLiteral("/VEM Varnok.lock"));
  }
}

// Another user takes root's folder first, in each of four forms: the run ends
// with 19 and one message naming the folder, with and without "/au", puts
// nothing into what was planted and sends nothing to a planted listener.
TEST_F(SingleInstanceWithoutRuntimeFolder, FolderTakenFirstByAnotherUserEndsTheRunWith19) {
  const QString open = shared_ + QStringLiteral("/open");
  ASSERT_TRUE(AsNobody(QStringLiteral("mkdir -m 0777 '%1'").arg(open)));
  const struct Form {
    const char* name;
    QString plant;  // a shell command run as nobody; empty: a listener of nobody's
  } forms[] = {
      {"a folder", QStringLiteral("mkdir '%1'").arg(folder_)},
      {"a file", QStringLiteral("touch '%1'").arg(folder_)},
      {"a link to an open folder", QStringLiteral("ln -s '%1' '%2'").arg(open, folder_)},
      {"a folder with a listener in it", {}},
  };
  for (const Form& form : forms) {
    for (bool autoMode : {false, true}) {
      SCOPED_TRACE(std::string(form.name) + (autoMode ? ", /au" : ", no /au"));
      ASSERT_TRUE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), folder_}) == 0);
      int stranger = -1;
      if (form.plant.isEmpty()) {
        stranger = StrangerListening(folder_, folder_ + QStringLiteral("/VEM Varnok"));
        ASSERT_GE(stranger, 0);
      } else {
        ASSERT_TRUE(AsNobody(form.plant));
      }
      messages.clear();

      EXPECT_EQ(SingleInstanceEnding(autoMode), Ending::OneCopyCheckFailed);
      ASSERT_EQ(1u, messages.size());
      EXPECT_NE(std::string::npos, messages[0].Text.find("cannot make its private folder " +
                                                          QFile::encodeName(folder_).toStdString()))
          << messages[0].Text;
      EXPECT_EQ(nullptr, DriveAccess.SendCommand) << "no layer is loaded";
      EXPECT_TRUE(QDir(open).isEmpty()) << "nothing may be put into the planted folder";
      if (stranger >= 0) {
        EXPECT_EQ(-1, SentToStranger(stranger)) << "the copy called the stranger";
        close(stranger);
      }
      StopSingleInstanceServer();
      SingleInstance.RootFolder = QFile::encodeName(folder_).toStdString();
    }
  }
}

// The place used before, "varnok-0" in the temporary folder, no longer
// matters: what another user puts there does not stop root's copy.
TEST_F(SingleInstanceWithoutRuntimeFolder, WhatAnotherUserPutsInTheTemporaryFolderDoesNotMatter) {
  qputenv("TMPDIR", QFile::encodeName(shared_));
  ASSERT_TRUE(AsNobody(QStringLiteral("touch '%1/varnok-0'").arg(shared_)));
  EXPECT_FALSE(SingleInstanceEnding(true));
  EXPECT_EQ(folder_ + QStringLiteral("/VEM Varnok"), SingleInstanceKey());
}

// The sanitizer settings of this run for another user's run: a suppressions
// file they name may lie in a folder that user cannot read (a private clone),
// so each goes as a readable copy in `folder`.
QStringList SanitizerSettingsFor(const QString& folder) {
  static const QRegularExpression named(QStringLiteral("suppressions=([^:]+)"));
  QStringList settings;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    QString options = qEnvironmentVariable(name);
    if (options.isEmpty()) continue;
    const QRegularExpressionMatch file = named.match(options);
    if (file.hasMatch()) {
      const QString copy = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".supp");
      if (QFile::copy(file.captured(1), copy)) chmod(QFile::encodeName(copy).constData(), 0644);
      options.replace(file.capturedStart(1), file.capturedLength(1), copy);
    }
    settings << QLatin1String(name) + QLatin1Char('=') + options;
  }
  return settings;
}

// Another user's run of the real program, without a runtime folder: its
// folder is "~/.cache/varnok", the home from HOME or else from the account.
TEST(SingleInstanceOfAnotherUser, RunEndsWith19WhenItsFolderCannotBeHad) {
  if (getuid() != 0) GTEST_SKIP() << "runs the program as another user with runuser";
  const passwd* daemonAccount = getpwnam("daemon");
  if (daemonAccount == nullptr) GTEST_SKIP() << "no user daemon";
  const uid_t daemonUid = daemonAccount->pw_uid;
  const gid_t daemonGid = daemonAccount->pw_gid;
  const QString accountHome = QFile::decodeName(daemonAccount->pw_dir);
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  ASSERT_EQ(0, chmod(QFile::encodeName(tmp.path()).constData(), 0755));
  // A home whose cache folder anyone may write to, where nobody got first.
  const QString home = tmp.path() + QStringLiteral("/home");
  const QString cache = home + QStringLiteral("/.cache");
  ASSERT_EQ(0, mkdir(QFile::encodeName(home).constData(), 0711));
  ASSERT_EQ(0, chown(QFile::encodeName(home).constData(), daemonUid, daemonGid));
  ASSERT_EQ(0, mkdir(QFile::encodeName(cache).constData(), 0777));
  ASSERT_EQ(0, chmod(QFile::encodeName(cache).constData(), 01777));
  ASSERT_EQ(0, chown(QFile::encodeName(cache).constData(), daemonUid, daemonGid));
  ASSERT_TRUE(AsNobody(QStringLiteral("mkdir '%1/varnok'").arg(cache)));
  // A copy of the program the other user can reach, wherever the build is:
  // the run ends before it would look for a layer beside it.
  const QString program = tmp.path() + QStringLiteral("/varnok");
  ASSERT_TRUE(QFile::copy(QStringLiteral(VARNOK_PROGRAM), program));
  ASSERT_EQ(0, chmod(QFile::encodeName(program).constData(), 0755));

  const struct Case {
    const char* name;
    QString homeSetting;  // "-u HOME" unsets it
    QString folder;       // named in the message
  } cases[] = {
      {"HOME set", QStringLiteral("HOME=") + home, cache + QStringLiteral("/varnok")},
      {"HOME unset: the account's home", QStringLiteral("--unset=HOME"),
       accountHome + QStringLiteral("/.cache/varnok")},
  };
  for (const Case& c : cases) {
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("/au")}}) {
      SCOPED_TRACE(std::string(c.name) + (arguments.isEmpty() ? ", no /au" : ", /au"));
      QStringList command{QStringLiteral("-u"), QStringLiteral("daemon"), QStringLiteral("--"),
                          QStringLiteral("env"), QStringLiteral("--unset=XDG_RUNTIME_DIR"), c.homeSetting,
                          QStringLiteral("QT_QPA_PLATFORM=offscreen")};
      command += SanitizerSettingsFor(tmp.path());
      command += program;
      command += arguments;
      const ProgramRun run = RunProgram(QStringLiteral("runuser"), command);
      EXPECT_EQ(run.status, 19) << run.errors.toStdString();
      EXPECT_EQ(run.errors.count(QStringLiteral("cannot make its private folder ") + c.folder), 1)
          << run.errors.toStdString();
    }
  }
  struct stat st {};
  ASSERT_EQ(0, lstat(QFile::encodeName(cache + QStringLiteral("/varnok")).constData(), &st));
  EXPECT_EQ(kNobody, st.st_uid) << "the planted folder was changed";
  EXPECT_TRUE(QDir(cache + QStringLiteral("/varnok")).isEmpty());
}
