// The bus client's connection against sockets that stand for buses which
// are not there, refuse this user, hang up, or take the connection and
// never answer. Answers from a real bus are the desktop session's tests
// (tests/update/desktop_session_test.cpp), on a private dbus-daemon.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/message_bus.h"

namespace {

// A listening socket in a folder of the test's own; what it does with a
// connection is the case's.
class Listener {
 public:
  explicit Listener(const char* name) {
    char folder[] = "/tmp/message_bus_test-XXXXXX";
    folder_ = mkdtemp(folder) ? folder : "";
    path_ = folder_ + "/" + name;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
  }
  ~Listener() {
    if (server_.joinable()) server_.join();
    close(fd_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  bool Bound() const { return bound_; }
  const std::string& Path() const { return path_; }
  // Takes one connection, answers the first line with `answer`, and hangs up.
  void AnswerOnce(std::string answer) {
    server_ = std::thread([this, answer] {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      std::string got;
      char c;
      while (got.find("\r\n") == std::string::npos && read(peer, &c, 1) == 1) got += c;
      if (!answer.empty()) [[maybe_unused]] const ssize_t sent = write(peer, answer.data(), answer.size());
      close(peer);
    });
  }

 private:
  std::string folder_, path_;
  int fd_ = -1;
  bool bound_ = false;
  std::thread server_;
};

}  // namespace

TEST(MessageBusTest, NoBusWhereNothingUsableListens) {
  for (const char* address : {"unix:path=/nonexistent/bus", "tcp:host=localhost,port=1", "", "unix:guid=0123"}) {
    SCOPED_TRACE(address);
    BusConnection bus{std::chrono::milliseconds(5000)};
    EXPECT_EQ(bus.Open(address).outcome, BusOutcome::NoBus);
  }
}

// A bus that took the connection and answers nothing costs the bound. The
// first usable entry of a list is taken, its value unescaped.
TEST(MessageBusTest, ABusThatNeverAnswersIsLateAtTheBound) {
  Listener silent("a,b");
  ASSERT_TRUE(silent.Bound());
  std::string escaped = silent.Path();
  escaped.replace(escaped.rfind(','), 1, "%2c");
  BusConnection bus{std::chrono::milliseconds(100)};
  const BusAnswer answer = bus.Open("tcp:host=localhost,port=1;unix:path=/nonexistent/bus;unix:path=" + escaped);
  EXPECT_EQ(answer.outcome, BusOutcome::Late);
}

TEST(MessageBusTest, ABusThatRefusesThisUserOrHangsUpIsNoAnswer) {
  struct Case {
    const char* name;
    const char* answer;
    BusOutcome outcome;
  } const cases[] = {
      {"refused", "REJECTED EXTERNAL\r\n", BusOutcome::NoBus},
      {"hung up", "", BusOutcome::Broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener bus("bus");
    ASSERT_TRUE(bus.Bound());
    bus.AnswerOnce(c.answer);
    BusConnection connection{std::chrono::milliseconds(60000)};
    EXPECT_EQ(connection.Open("unix:path=" + bus.Path()).outcome, c.outcome);
  }
}
