/*
 * Encodes D-Bus method calls and decodes the messages a bus sends back. BusWriter appends values
 * to a byte vector, padding each to its alignment counted from the vector's start. EncodeCall
 * builds the fixed header and header fields with one writer and appends a body built by another.
 * On the way in, BusMessageLength sizes a message from its first 16 bytes, and DecodeMessage
 * checks the header fields with HeaderReader and keeps the body. BusReader then walks that body
 * against its signature; once a read fails, every later read fails too.
 */
#include "platform/linux/bus_message.h"

#include <cstring>

namespace {

// The header's fields, by their codes.
constexpr uint8_t kFieldPath = 1, kFieldInterface = 2, kFieldMember = 3, kFieldErrorName = 4, kFieldReplySerial = 5,
                  kFieldDestination = 6, kFieldSignature = 8, kFieldUnixFds = 9;

// Byte order, type, flags, version, then the body length, serial and header-field length as 32-bit
// values: 16 bytes before the first field.
constexpr size_t kFixedHeader = 16;

// Rounds up to a multiple of `to`: Aligned(13, 8) is 16, and Aligned(16, 8) stays 16.
size_t Aligned(size_t at, size_t to) { return (at + to - 1) / to * to; }

// An unsigned value of `size` bytes in the given byte order.
uint64_t Load(const uint8_t* p, size_t size, bool bigEndian) {
  uint64_t value = 0;
  // Byte i of the value comes from p[i] in little-endian order and from p[size-1-i] in big-endian,
  // so bytes 01 02 read as 0x0201 or 0x0102.
  for (size_t i = 0; i < size; ++i) value |= uint64_t{p[bigEndian ? size - 1 - i : i]} << (8 * i);
  return value;
}

// Reads a header in the message's own byte order, within its bounds.
class HeaderReader {
 public:
  // end is the end of the header fields, not of the message; offsets and alignment count from
  // data, the message's first byte.
  HeaderReader(const uint8_t* data, size_t end, bool bigEndian) : data_(data), end_(end), big_(bigEndian) {}
  bool Align(size_t to) {
    at_ = Aligned(at_, to);
    // Padding may reach end exactly; a read after it then fails its own bounds test.
    return at_ <= end_;
  }
  bool Byte(uint8_t& value) {
    if (at_ + 1 > end_) return false;
    value = data_[at_++];
    return true;
  }
  bool Uint32(uint32_t& value) {
    if (!Align(4) || at_ + 4 > end_) return false;
    value = static_cast<uint32_t>(Load(data_ + at_, 4, big_));
    at_ += 4;
    return true;
  }
  // A string or object path ('s', 'o'), or a signature ('g').
  bool Text(char type, std::string& text) {
    uint32_t length = 0;
    if (type == 'g') {
      uint8_t small = 0;
      if (!Byte(small)) return false;
      length = small;
    } else if (!Uint32(length)) {
      return false;
    }
    // The text and its terminating NUL must both fit before end: length 3 at offset 20 with end 24
    // reads bytes 20 to 22 and needs byte 23 to be 0.
    if (at_ >= end_ || length >= end_ - at_ || data_[at_ + length] != 0) return false;
    // Ends at its first NUL: a text may hold no other.
    if (std::memchr(data_ + at_, 0, length) != nullptr) return false;
    text.assign(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length + 1;
    return true;
  }
  // Skips a value of a basic type; false for any other.
  bool Skip(char type) {
    std::string ignored;
    switch (type) {
      case 's': case 'o': case 'g':
        return Text(type, ignored);
      case 'y':
        return Advance(1, 1);
      case 'n': case 'q':
        return Advance(2, 2);
      case 'b': case 'i': case 'u': case 'h':
        return Advance(4, 4);
      case 'x': case 't': case 'd':
        return Advance(8, 8);
      default:
        return false;
    }
  }
  size_t At() const { return at_; }
  // DecodeMessage starts the reader just after the fixed header with this.
  void MoveTo(size_t at) { at_ = at; }

 private:
  bool Advance(size_t alignment, size_t size) {
    if (!Align(alignment) || at_ + size > end_) return false;
    at_ += size;
    return true;
  }
  const uint8_t* data_;
  size_t end_;
  bool big_;
  size_t at_ = 0;
};

// Always little-endian, matching the 'l' that EncodeCall writes; the four bytes must already exist
// in the vector.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Pads with zero bytes. Offsets count from the start of bytes_, so a body writer aligns from the
// body's start, which EncodeCall keeps on an 8-byte boundary of the message.
void BusWriter::Align(size_t to) { bytes_.resize(Aligned(bytes_.size(), to), 0); }

void BusWriter::Uint32(uint32_t value) {
  Align(4);
  bytes_.resize(bytes_.size() + 4);
  Put32(bytes_, bytes_.size() - 4, value);
}

void BusWriter::String(std::string_view text) {
  // The length does not count the trailing NUL.
  Uint32(static_cast<uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
}

void BusWriter::Signature(std::string_view text) {
  // A signature's length is one byte and needs no alignment.
  bytes_.push_back(static_cast<uint8_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
}

void BusWriter::StringArray(const std::vector<std::string>& items) {
  // A placeholder length, patched once the strings are written.
  Uint32(0);
  const size_t lengthAt = bytes_.size() - 4;
  const size_t start = bytes_.size();  // strings align to 4: no padding before the first
  for (const std::string& item : items) String(item);
  // For "ab" and "c": "ab" takes 4 + 2 + 1 = 7 bytes, 1 byte of padding follows, and "c" takes 4 +
  // 1 + 1 = 6, so the array length is 14.
  Put32(bytes_, lengthAt, static_cast<uint32_t>(bytes_.size() - start));
}

void BusWriter::Dictionary(const std::vector<BusEntry>& entries) {
  Uint32(0);
  const size_t lengthAt = bytes_.size() - 4;
  // The array length starts counting after this padding, so the padding is never part of it.
  Align(8);  // the entries' alignment, padded even when there are none
  const size_t start = bytes_.size();
  for (const BusEntry& entry : entries) {
    // Each dictionary entry is a struct and starts on an 8-byte boundary.
    Align(8);
    String(entry.key);
    if (const auto* byte = std::get_if<uint8_t>(&entry.value)) {
      // The value goes out as a variant, its signature then its value; a byte needs no padding,
      // and a string aligns itself.
      Signature("y");
      Byte(*byte);
    } else {
      Signature("s");
      String(std::get<std::string>(entry.value));
    }
  }
  Put32(bytes_, lengthAt, static_cast<uint32_t>(bytes_.size() - start));
}

std::vector<uint8_t> EncodeCall(const BusCall& call, uint32_t serial) {
  BusWriter header;
  // 'l' for little-endian, 1 for a method call, flags 0, protocol version 1.
  for (uint8_t byte : {uint8_t{'l'}, uint8_t{1}, uint8_t{0}, uint8_t{1}}) header.Byte(byte);
  header.Uint32(static_cast<uint32_t>(call.body.size()));
  header.Uint32(serial);
  // A placeholder at offset 12, patched by Put32 once the fields are written.
  header.Uint32(0);  // the fields' length, set below
  // Each header field is a struct of a code byte and a variant: aligned to 8, the code, a
  // one-letter signature, then the value.
  const auto field = [&](uint8_t code, char type, const std::string& value) {
    header.Align(8);
    header.Byte(code);
    header.Signature(std::string(1, type));
    if (type == 'g')
      header.Signature(value);
    else
      header.String(value);
  };
  // Path and member always go out; interface, destination and signature only when set.
  field(kFieldPath, 'o', call.path);
  if (!call.interface.empty()) field(kFieldInterface, 's', call.interface);
  field(kFieldMember, 's', call.member);
  if (!call.destination.empty()) field(kFieldDestination, 's', call.destination);
  if (!call.signature.empty()) field(kFieldSignature, 'g', call.signature);
  std::vector<uint8_t> message = header.Bytes();
  // The field length leaves out the 16 fixed bytes and the padding after the last field.
  Put32(message, 12, static_cast<uint32_t>(message.size() - kFixedHeader));
  // The body starts on an 8-byte boundary of the message.
  message.resize(Aligned(message.size(), 8), 0);
  message.insert(message.end(), call.body.begin(), call.body.end());
  return message;
}

size_t BusMessageLength(const uint8_t* head) {
  // head[0] is the byte order and head[3] the protocol version; anything else gives 0.
  if ((head[0] != 'l' && head[0] != 'B') || head[3] != 1) return 0;
  const bool big = head[0] == 'B';
  const uint64_t body = Load(head + 4, 4, big);
  const uint64_t fields = Load(head + 12, 4, big);
  // Each part is bounded before the sum, so the sum cannot overflow.
  if (body > kLongestBusMessage || fields > kLongestBusMessage) return 0;
  // Fields of 0x6E bytes give a header of 0x10 + 0x6E = 0x7E, padded to 0x80; a 0x20-byte body
  // makes 0xA0.
  const uint64_t length = Aligned(kFixedHeader + fields, 8) + body;
  return length > kLongestBusMessage ? 0 : static_cast<size_t>(length);
}

bool DecodeMessage(const uint8_t* data, size_t size, BusMessage& message) {
  // size must equal the computed length exactly, so the caller passes one whole message.
  if (size < kFixedHeader || BusMessageLength(data) != size) return false;
  message = BusMessage{};
  message.bigEndian = data[0] == 'B';
  // Types 1 to 4 map straight onto the enum; any other becomes Invalid and is rejected below.
  message.type = data[1] >= 1 && data[1] <= 4 ? static_cast<BusMessageType>(data[1]) : BusMessageType::Invalid;
  message.serial = static_cast<uint32_t>(Load(data + 8, 4, message.bigEndian));
  const size_t fieldsEnd = kFixedHeader + static_cast<size_t>(Load(data + 12, 4, message.bigEndian));
  const size_t bodyStart = Aligned(fieldsEnd, 8);
  // Bounded by the fields' end, so no field can reach into the padding or the body.
  HeaderReader fields(data, fieldsEnd, message.bigEndian);
  fields.MoveTo(kFixedHeader);
  // Codes of 32 and above are read but not recorded.
  uint32_t present = 0;  // a bit for each field code seen
  while (fields.At() < fieldsEnd) {
    uint8_t code = 0;
    std::string type;
    // Reaching fieldsEnd after aligning ends the loop without error.
    if (!fields.Align(8) || fields.At() >= fieldsEnd) break;  // padding after the last field
    // Each field's variant must hold exactly one type letter.
    if (!fields.Byte(code) || !fields.Text('g', type) || type.size() != 1) return false;
    const char t = type[0];
    if (code < 32) present |= uint32_t{1} << code;
    // A known code is kept only with its expected type; with any other type it is skipped like an
    // unknown code.
    if (code == kFieldReplySerial && t == 'u') {
      if (!fields.Uint32(message.replySerial)) return false;
    } else if (code == kFieldUnixFds && t == 'u') {
      if (!fields.Uint32(message.unixFds)) return false;
    } else if (code == kFieldErrorName && t == 's') {
      if (!fields.Text('s', message.errorName)) return false;
    } else if (code == kFieldSignature && t == 'g') {
      if (!fields.Text('g', message.signature)) return false;
    } else if (!fields.Skip(t)) {
      return false;
    }
  }
  // What every message of its type carries; a serial of 0 is none.
  const auto has = [&](uint8_t code) { return (present >> code & 1) != 0; };
  // Each type's required fields are checked here; an unknown type never passes.
  switch (message.type) {
    case BusMessageType::Invalid:
      return false;
    case BusMessageType::Call:
      if (!has(kFieldPath) || !has(kFieldMember)) return false;
      break;
    case BusMessageType::Return:
      if (message.replySerial == 0) return false;
      break;
    case BusMessageType::Error:
      if (message.replySerial == 0 || message.errorName.empty()) return false;
      break;
    case BusMessageType::Signal:
      if (!has(kFieldPath) || !has(kFieldInterface) || !has(kFieldMember)) return false;
      break;
  }
  if (message.serial == 0) return false;
  // bodyStart never exceeds size, since BusMessageLength counted the padding before the body.
  message.body.assign(data + bodyStart, data + size);
  return true;
}

bool BusReader::Take(char type, size_t alignment, size_t size) {
  // Checks that the next signature letter is `type` and that `size` bytes fit after aligning; a
  // failure clears ok_ for good.
  if (!ok_ || typeAt_ >= message_.signature.size() || message_.signature[typeAt_] != type) return ok_ = false;
  const size_t at = Aligned(at_, alignment);
  // Written as a subtraction so that at + size cannot overflow.
  if (at > message_.body.size() || size > message_.body.size() - at) return ok_ = false;
  at_ = at;
  // at_ stays at the value's start so the caller reads it there; only the signature position moves
  // on.
  ++typeAt_;
  return true;
}

uint32_t BusReader::Load32(size_t at) const {
  return static_cast<uint32_t>(Load(message_.body.data() + at, 4, message_.bigEndian));
}

uint64_t BusReader::Load64(size_t at) const { return Load(message_.body.data() + at, 8, message_.bigEndian); }

uint32_t BusReader::Uint32() {
  // An 'h' (descriptor index) is read like a 'u'.
  const char type = typeAt_ < message_.signature.size() && message_.signature[typeAt_] == 'h' ? 'h' : 'u';
  if (!Take(type, 4, 4)) return 0;
  const uint32_t value = Load32(at_);
  at_ += 4;
  return value;
}

std::string BusReader::String() {
  if (!Take('s', 4, 4)) return {};
  const uint32_t length = Load32(at_);
  const size_t start = at_ + 4;
  // The text must end in a NUL inside the body, with no NUL before it.
  if (length >= message_.body.size() - start || message_.body[start + length] != 0 ||
      std::memchr(message_.body.data() + start, 0, length) != nullptr) {
    ok_ = false;
    return {};
  }
  at_ = start + length + 1;
  return std::string(reinterpret_cast<const char*>(message_.body.data() + start), length);
}

BusVariant BusReader::Variant() {
  BusVariant variant;
  if (!Take('v', 1, 1)) return variant;
  // A variant starts with its own signature: one length byte, the letters, then a NUL.
  const size_t length = message_.body[at_];
  if (at_ + 1 + length >= message_.body.size() || message_.body[at_ + 1 + length] != 0) {
    ok_ = false;
    return variant;
  }
  const std::string inner(reinterpret_cast<const char*>(message_.body.data() + at_ + 1), length);
  at_ += length + 2;
  // Only a boolean (4 bytes) or a double (8 bytes) is decoded.
  const size_t size = inner == "b" ? 4 : inner == "d" ? 8 : 0;
  if (size == 0) {
    at_ = message_.body.size();  // a value of another type, not read: nothing after it can be
    return variant;
  }
  const size_t at = Aligned(at_, size);
  if (at > message_.body.size() || size > message_.body.size() - at) {
    ok_ = false;
    return variant;
  }
  at_ = at + size;
  variant.type = inner[0];
  if (variant.type == 'b') {
    const uint32_t value = Load32(at);
    // A boolean is 0 or 1 on the wire; any other value fails the reader and gives an empty
    // variant.
    if (value > 1) {
      ok_ = false;
      return BusVariant{};
    }
    variant.boolean = value == 1;
  } else {
    const uint64_t bits = Load64(at);
    // The 64 bits are copied into the double as they stand.
    std::memcpy(&variant.number, &bits, sizeof bits);
  }
  return variant;
}
