// The message bus decoder over arbitrary bytes, read as a stream from a bus
// is read: message after message while a whole one is there. Every message
// decoded has a type, a serial, the fields its type needs (an answer its
// reply serial, an error its name), texts without NUL and the body its
// header announces; reading that body by its signature stays inside it, and
// once a read fails every later one gives nothing. A call built from pieces
// of the input decodes to what was sent.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/bus_message.h"

namespace {

uint32_t Load32(const uint8_t* p, bool big) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{p[big ? 3 - i : i]} << (8 * i);
  return value;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

void ReadBody(const BusMessage& message) {
  BusReader reader(message);
  for (const char type : message.signature) {
    if (type == 'u' || type == 'h') {
      reader.Uint32();
    } else if (type == 's') {
      const std::string text = reader.String();
      if (reader.Ok()) FUZZ_CHECK(text.size() < message.body.size() && !HasNul(text));
    } else if (type == 'v') {
      const BusVariant value = reader.Variant();
      FUZZ_CHECK(value.type == 0 || value.type == 'b' || value.type == 'd');
      if (!reader.Ok()) FUZZ_CHECK(value.type == 0 && !value.boolean && value.number == 0);
    } else {
      // Not a type the tool reads: a read of any kind must refuse it.
      FUZZ_CHECK(reader.String().empty() && !reader.Ok());
    }
    if (!reader.Ok()) break;
  }
  // Past the signature's end, or after a failure, nothing more is read.
  FUZZ_CHECK(reader.Uint32() == 0 && !reader.Ok());
  FUZZ_CHECK(reader.String().empty() && reader.Variant().type == 0 && !reader.Ok());
}

void CheckDecoded(const uint8_t* data, const BusMessage& message) {
  FUZZ_CHECK(message.type != BusMessageType::Invalid);
  FUZZ_CHECK(message.serial != 0);
  if (message.type == BusMessageType::Return || message.type == BusMessageType::Error)
    FUZZ_CHECK(message.replySerial != 0);
  if (message.type == BusMessageType::Error) FUZZ_CHECK(!message.errorName.empty());
  FUZZ_CHECK(!HasNul(message.errorName) && !HasNul(message.signature) && message.signature.size() <= 255);
  FUZZ_CHECK(message.body.size() == Load32(data + 4, message.bigEndian));
  ReadBody(message);
}

// The input's pieces between 0xFF bytes, the last one running to the end.
std::vector<std::string> Pieces(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> pieces(count);
  size_t piece = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && piece + 1 < count)
      ++piece;
    else
      pieces[piece] += static_cast<char>(data[i]);
  }
  return pieces;
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  std::vector<std::string> p = Pieces(data, size, 6);
  // Texts as the tool sends them: no NUL, a signature of at most 255 bytes.
  for (size_t i = 0; i < 5; ++i) std::erase(p[i], '\0');
  if (p[4].size() > 255) p[4].resize(255);
  const BusCall call{p[0], p[1], p[2], p[3], p[4], std::vector<uint8_t>(p[5].begin(), p[5].end())};
  const uint32_t serial = size > 0 ? data[0] + 1u : 1u;
  const std::vector<uint8_t> bytes = EncodeCall(call, serial);
  FUZZ_CHECK(bytes.size() >= 16 && BusMessageLength(bytes.data()) == bytes.size());
  BusMessage decoded;
  FUZZ_CHECK(DecodeMessage(bytes.data(), bytes.size(), decoded));
  FUZZ_CHECK(decoded.type == BusMessageType::Call && decoded.serial == serial && !decoded.bigEndian);
  FUZZ_CHECK(decoded.signature == call.signature && decoded.body == call.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BusMessage message;
  // Too short to tell a length: never read past the bytes given.
  if (size < 16) FUZZ_CHECK(!DecodeMessage(data, size, message));
  for (size_t at = 0; size - at >= 16;) {
    const size_t length = BusMessageLength(data + at);
    if (length == 0) break;
    FUZZ_CHECK(length >= 16 && length <= kLongestBusMessage && length % 8 == Load32(data + at + 4, data[at] == 'B') % 8);
    if (length > size - at) {
      // Cut short: the decoder is never handed less than the whole.
      FUZZ_CHECK(!DecodeMessage(data + at, size - at, message));
      break;
    }
    if (DecodeMessage(data + at, length, message)) CheckDecoded(data + at, message);
    at += length;
  }
  CheckRoundTrip(data, size);
  return 0;
}
