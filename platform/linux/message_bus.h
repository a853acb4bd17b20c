// A connection to a D-Bus message bus (the system bus, the session bus) for
// the tool's few questions to the desktop's services, with one deadline over
// everything they take: connecting, authenticating, registering with the bus
// (Hello) and each answer. A bus that took the connection and then does not
// answer (a stopped dbus-daemon) costs the time to the deadline, never more:
// the bus library's own registration has no time-out at all.
// Only Unix-socket addresses are used ("unix:path=", "unix:abstract=").
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/linux/bus_message.h"

enum class BusOutcome : uint8_t {
  Answered,  // a method return came
  Refused,   // an error came back (no such service, access denied, ...)
  NoBus,     // nothing usable listens at the address, or it refused this user
  Late,      // the deadline passed first
  Broken,    // the bus closed the connection, or sent what is not D-Bus
};

// One answer; the descriptors it carried are its own until taken.
struct BusAnswer {
  BusOutcome outcome = BusOutcome::NoBus;
  BusMessage reply;         // the return, or the error
  std::string problem;      // what went wrong, for a person; empty when answered
  std::vector<int> descriptors;

  BusAnswer() = default;
  BusAnswer(BusAnswer&& other) noexcept;
  BusAnswer& operator=(BusAnswer&&) = delete;
  ~BusAnswer();
  // The descriptor a reply's 'h' value names, now the caller's; -1 when the
  // reply has none of that index.
  int TakeDescriptor(uint32_t index);
};

class BusConnection {
 public:
  // Everything on this connection is over once `bound` has passed from now.
  explicit BusConnection(std::chrono::milliseconds bound);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Connects to the first address of the list (';' between them) that
  // takes the connection, authenticates as this user, asks for descriptor
  // passing and registers with the bus. Answered when registered.
  BusAnswer Open(const std::string& addresses);
  // Sends a call and waits for its answer; other messages are dropped.
  BusAnswer Call(const BusCall& call);

 private:
  bool Send(const std::string& bytes);
  bool Send(const std::vector<uint8_t>& bytes);
  bool Receive();  // some more bytes (and descriptors) before the deadline
  BusAnswer Failed(BusOutcome outcome, const std::string& problem);

  std::chrono::steady_clock::time_point deadline_;
  int socket_ = -1;
  bool late_ = false;  // the deadline passed
  std::vector<uint8_t> in_;
  std::deque<int> descriptors_;  // received, in order, not yet handed to a message
  uint32_t serial_ = 0;
};
