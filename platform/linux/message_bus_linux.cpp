/*
 * Speaks to a message bus over a Unix socket, with one deadline bounding everything. Open walks
 * the semicolon-separated address list until a unix entry connects, then runs the line-based
 * EXTERNAL authentication and the Hello call. Call encodes a method call and reads whole messages
 * into in_ until the reply with its serial arrives. Send and Receive never block: they poll until
 * deadline_ and set late_ when it runs out, which turns a failure into Late rather than Broken.
 * Received descriptors queue in descriptors_, and each answer takes as many as its message
 * declares.
 */
#include "platform/linux/message_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors received at once, at most; a reply here carries one.
constexpr size_t kMostDescriptors = 16;
// An authentication line longer than this is not a bus's.
constexpr size_t kLongestLine = 4096;

// Whole milliseconds until the deadline, rounded up and clamped to 0..60000 for poll. With 2.3 ms
// left this gives 3, and a passed deadline gives 0, so 0 alone means the time is up.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
}

// Keeps a descriptor off 0, 1 and 2: a program started with one of them
// closed must not have its output go into the bus, or into an inhibitor.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // F_DUPFD_CLOEXEC picks the lowest free number from 3 up and marks it close-on-exec. The low
  // descriptor is closed either way, so a failed dup returns -1 with nothing left open.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An address value with its "%2f" and the like decoded.
std::string Unescaped(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    // A '%' decodes only when two hex digits follow it: "%2f" gives 2*16+15 = 47, a slash, while
    // "%zz" is copied through as it is.
    const int high = value[i] == '%' && i + 2 < value.size() ? HexDigit(value[i + 1]) : -1;
    const int low = high >= 0 ? HexDigit(value[i + 2]) : -1;
    if (low >= 0) {
      text += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      text += value[i];
    }
  }
  return text;
}

// The socket address of one "unix:path=..." or "unix:abstract=..." entry;
// false for any other transport.
bool UnixSocketAddress(const std::string& entry, sockaddr_un& address, socklen_t& length) {
  // Keys come from the comma-separated pairs after "unix:". The last path or abstract key wins,
  // and any other key is passed over.
  if (entry.rfind("unix:", 0) != 0) return false;
  std::string path;
  bool abstract = false;
  for (size_t at = 5; at < entry.size();) {
    size_t end = entry.find(',', at);
    if (end == std::string::npos) end = entry.size();
    const std::string pair = entry.substr(at, end - at);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      const std::string key = pair.substr(0, equals);
      if (key == "path" || key == "abstract") {
        path = Unescaped(pair.substr(equals + 1));
        abstract = key == "abstract";
      }
    }
    at = end + 1;
  }
  // The +1 leaves room for a path's terminating zero, or for the leading zero that marks an
  // abstract name; the zeroed address supplies either byte.
  if (path.empty() || path.size() + 1 > sizeof address.sun_path) return false;
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  // An abstract name counts its leading zero and no terminator. "abstract=x" and "path=/x" both
  // give offsetof(sun_path) + 2.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  return true;
}

// Two lowercase hex digits per byte, high nibble first: user id 1000 is sent as its text "1000",
// which is "31303030".
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

}  // namespace

BusAnswer::BusAnswer(BusAnswer&& other) noexcept
    : outcome(other.outcome),
      reply(std::move(other.reply)),
      problem(std::move(other.problem)),
      descriptors(std::move(other.descriptors)) {
  // Emptied so that the moved-from answer's destructor cannot close descriptors that now belong to
  // this one.
  other.descriptors.clear();
}

BusAnswer::~BusAnswer() {
  for (int fd : descriptors)
    if (fd >= 0) close(fd);
}

// Hands the descriptor to the caller, who must close it, and leaves -1 in its slot so the
// destructor skips it. An index past the end, or one already taken, gives -1.
int BusAnswer::TakeDescriptor(uint32_t index) {
  if (index >= descriptors.size()) return -1;
  return std::exchange(descriptors[index], -1);
}

// The deadline is fixed here, so Open and every later Call share one time bound.
BusConnection::BusConnection(std::chrono::milliseconds bound) : deadline_(Clock::now() + bound) {}

BusConnection::~BusConnection() {
  if (socket_ >= 0) close(socket_);
  for (int fd : descriptors_) close(fd);
}

BusAnswer BusConnection::Failed(BusOutcome outcome, const std::string& problem) {
  BusAnswer answer;
  answer.outcome = outcome;
  answer.problem = problem;
  return answer;
}

BusAnswer BusConnection::Open(const std::string& addresses) {
  std::string problem = "no usable address";
  // The `<=` lets an empty list, or one ending in ';', still yield a final empty entry, which
  // UnixSocketAddress rejects. The loop stops at the first entry that connects.
  for (size_t at = 0; at <= addresses.size() && socket_ < 0;) {
    size_t end = addresses.find(';', at);
    if (end == std::string::npos) end = addresses.size();
    const std::string entry = addresses.substr(at, end - at);
    at = end + 1;
    sockaddr_un address{};
    socklen_t length = 0;
    if (!UnixSocketAddress(entry, address, length)) continue;
    const int fd = AboveStandardStreams(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd < 0) return Failed(BusOutcome::NoBus, std::strerror(errno));
    for (;;) {
      // A non-blocking connect reports EINPROGRESS, then EALREADY while it is pending, then 0 or
      // EISCONN once through. Each retry waits at most 10 ms.
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EISCONN) {
        socket_ = fd;
        break;
      }
      // A full backlog: the bus is not taking connections now.
      if (errno == EAGAIN || errno == EINTR || errno == EALREADY || errno == EINPROGRESS) {
        if (MillisecondsLeft(deadline_) == 0) {
          close(fd);
          return Failed(BusOutcome::Late, "no connection before the deadline");
        }
        poll(nullptr, 0, std::min(MillisecondsLeft(deadline_), 10));
        continue;
      }
      // Any other error ends only this entry: its reason is kept for the final failure, and the
      // next address is tried.
      problem = std::strerror(errno);
      close(fd);
      break;
    }
  }
  if (socket_ < 0) return Failed(BusOutcome::NoBus, problem);

  // The credentials byte, then this user's id in EXTERNAL authentication;
  // descriptor passing is asked for, since logind hands its inhibitor over
  // as one.
  const auto line = [&](std::string& text) -> bool {
    // Returns the next line without its CRLF and drops it from in_, receiving more as needed. It
    // gives up when more than kLongestLine bytes pile up without a line end, or when Receive
    // fails.
    for (;;) {
      static const char kLineEnd[] = "\r\n";
      const auto end = std::search(in_.begin(), in_.end(), kLineEnd, kLineEnd + 2);
      if (end != in_.end()) {
        text.assign(in_.begin(), end);
        in_.erase(in_.begin(), end + 2);
        return true;
      }
      if (in_.size() > kLongestLine || !Receive()) return false;
    }
  };
  // Send and Receive set late_ when the deadline runs out, which tells a timeout apart from a
  // dropped connection.
  const auto lost = [&](const char* step) {
    return Failed(late_ ? BusOutcome::Late : BusOutcome::Broken,
                  std::string(late_ ? "no answer to " : "the connection broke at ") + step);
  };
  std::string answer;
  if (!Send(std::string(1, '\0') + "AUTH EXTERNAL " + Hex(std::to_string(geteuid())) + "\r\n") || !line(answer))
    return lost("authentication");
  if (answer.rfind("OK ", 0) != 0) return Failed(BusOutcome::NoBus, "the bus refused this user (" + answer + ")");
  // The answer to the descriptor request is read whatever it says. BEGIN then switches the stream
  // from text lines to binary messages.
  if (!Send(std::string("NEGOTIATE_UNIX_FD\r\n")) || !line(answer)) return lost("authentication");
  if (!Send(std::string("BEGIN\r\n"))) return lost("authentication");
  BusAnswer hello = Call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", "", {}});
  // A refused Hello means there is no usable bus, not that a request of the caller's was refused.
  if (hello.outcome == BusOutcome::Refused) hello.outcome = BusOutcome::NoBus;
  return hello;
}

BusAnswer BusConnection::Call(const BusCall& call) {
  if (socket_ < 0) return Failed(BusOutcome::NoBus, "not connected");
  const uint32_t serial = ++serial_;
  const auto lost = [&] {
    return Failed(late_ ? BusOutcome::Late : BusOutcome::Broken,
                  late_ ? "no answer before the deadline" : "the bus closed the connection");
  };
  if (!Send(EncodeCall(call, serial))) return lost();
  for (;;) {
    // Sixteen bytes are enough for BusMessageLength to read the whole message's length; 0 from it
    // means the bytes are no message.
    while (in_.size() < 16)
      if (!Receive()) return lost();
    const size_t length = BusMessageLength(in_.data());
    if (length == 0) return Failed(BusOutcome::Broken, "the bus sent what is not a message");
    while (in_.size() < length)
      if (!Receive()) return lost();
    BusAnswer answer;
    const bool decoded = DecodeMessage(in_.data(), length, answer.reply);
    // The bytes leave in_ whether or not they decoded, so the next message starts at in_'s front.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    if (!decoded) return Failed(BusOutcome::Broken, "the bus sent a garbled message");
    // A message's descriptors come with its first bytes.
    for (uint32_t i = 0; i < answer.reply.unixFds && !descriptors_.empty(); ++i) {
      answer.descriptors.push_back(descriptors_.front());
      descriptors_.pop_front();
    }
    if (answer.reply.replySerial != serial) continue;  // a signal, or the answer to an earlier call
    // Only a method return or an error ends the wait; any other type carrying this serial is read
    // past.
    if (answer.reply.type == BusMessageType::Return) {
      answer.outcome = BusOutcome::Answered;
      return answer;
    }
    if (answer.reply.type == BusMessageType::Error) {
      answer.outcome = BusOutcome::Refused;
      BusReader reader(answer.reply);
      // The error's text is its first argument when the signature starts with a string, giving
      // "Name: text"; otherwise the error name stands alone.
      const std::string message = answer.reply.signature.rfind('s', 0) == 0 ? reader.String() : std::string();
      answer.problem = answer.reply.errorName + (message.empty() ? "" : ": " + message);
      return answer;
    }
  }
}

bool BusConnection::Send(const std::string& bytes) {
  return Send(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool BusConnection::Send(const std::vector<uint8_t>& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here, rather than a SIGPIPE that would end
    // the process.
    const ssize_t n = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd ready{socket_, POLLOUT, 0};
    const int left = MillisecondsLeft(deadline_);
    // Records the timeout and returns false in one step.
    if (left == 0) return !(late_ = true);
    if (poll(&ready, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool BusConnection::Receive() {
  for (;;) {
    uint8_t bytes[4096];
    iovec part{bytes, sizeof bytes};
    // Room for kMostDescriptors descriptors per read. The buffer is aligned as cmsghdr so the CMSG
    // macros can walk it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n > 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The payload is an int array: a header of CMSG_LEN(3 * sizeof(int)) holds three
        // descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          descriptors_.push_back(AboveStandardStreams(fd));
        }
      }
      // One read may hold part of a message or several; callers loop until in_ has enough.
      in_.insert(in_.end(), bytes, bytes + n);
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd ready{socket_, POLLIN, 0};
    const int left = MillisecondsLeft(deadline_);
    if (left == 0) return !(late_ = true);
    if (poll(&ready, 1, left) < 0 && errno != EINTR) return false;
  }
}
