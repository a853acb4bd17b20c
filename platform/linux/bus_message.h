// The D-Bus wire format, as far as the tool's calls to the desktop's
// services need it: method calls whose arguments are strings, 32-bit
// integers, string arrays and dictionaries of byte and string values
// (a{sv}), and the messages a bus
// sends back, whose bodies are read value by value. Messages go out in
// little-endian order; either order is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Longer messages are not taken: an answer to these calls is a few hundred bytes.
constexpr size_t kLongestBusMessage = 1 << 20;

// One entry of an a{sv} dictionary: its value goes out as a variant holding
// a byte ('y') or a string ('s').
struct BusEntry {
  std::string key;
  std::variant<uint8_t, std::string> value;
};

// Marshals values one after another, each aligned from the start of the body.
class BusWriter {
 public:
  void Uint32(uint32_t value);
  void Int32(int32_t value) { Uint32(static_cast<uint32_t>(value)); }
  void String(std::string_view text);      // also an object path
  void Signature(std::string_view text);
  void StringArray(const std::vector<std::string>& items);
  void Dictionary(const std::vector<BusEntry>& entries);  // a{sv}
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // A byte, and padding to a multiple of `to`.
  void Byte(uint8_t value) { bytes_.push_back(value); }
  void Align(size_t to);

 private:
  std::vector<uint8_t> bytes_;
};

struct BusCall {
  std::string destination, path, interface, member;
  std::string signature;       // of the body
  std::vector<uint8_t> body;   // BusWriter's bytes
};

// The call as sent, with this serial number (not 0).
std::vector<uint8_t> EncodeCall(const BusCall& call, uint32_t serial);

enum class BusMessageType : uint8_t { Invalid = 0, Call = 1, Return = 2, Error = 3, Signal = 4 };

struct BusMessage {
  BusMessageType type = BusMessageType::Invalid;
  bool bigEndian = false;
  uint32_t serial = 0;
  uint32_t replySerial = 0;  // 0 when the message answers nothing
  uint32_t unixFds = 0;      // descriptors sent with it
  std::string errorName;
  std::string signature;  // of the body
  std::vector<uint8_t> body;
};

// The length of the whole message whose first 16 bytes are `head`, or 0 when
// they do not start a D-Bus message or it is longer than kLongestBusMessage.
size_t BusMessageLength(const uint8_t* head);

// Decodes one whole message of `size` bytes (BusMessageLength's). False when
// the header is garbled, a text in it holds a NUL, or it lacks a serial or
// what its type needs: an answer its reply serial, an error its name, a call
// its path and member, a signal its path, interface and member.
bool DecodeMessage(const uint8_t* data, size_t size, BusMessage& message);

// What a variant holds, for the types the services' properties have here.
struct BusVariant {
  char type = 0;  // 'b', 'd', or 0 for any other type
  bool boolean = false;
  double number = 0;
};

// Reads a body's values in order. A value that does not fit the body, a
// string holding a NUL, or a signature that does not say it comes next, makes
// the reader fail: from then on every read gives a zero value and Ok() is
// false.
class BusReader {
 public:
  explicit BusReader(const BusMessage& message) : message_(message) {}
  uint32_t Uint32();       // also a Unix descriptor's index ('h')
  std::string String();
  BusVariant Variant();
  bool Ok() const { return ok_; }

 private:
  bool Take(char type, size_t alignment, size_t size);
  uint32_t Load32(size_t at) const;
  uint64_t Load64(size_t at) const;

  const BusMessage& message_;
  size_t at_ = 0;         // in the body
  size_t typeAt_ = 0;     // in the signature
  bool ok_ = true;
};
