#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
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
