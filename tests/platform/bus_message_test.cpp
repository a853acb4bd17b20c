// Reading what a bus sends: replies and errors in either byte order, the
// values the desktop's services answer with, and headers or bodies that do
// not hold together. The messages are built here field by field, as the
// wire format lays them out.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/bus_message.h"

namespace {

// Writes a message in either byte order.
class Bytes {
 public:
  explicit Bytes(bool big) : big_(big) {}
  // Each writer returns *this so a message can be built as one chain of calls.
  Bytes& Byte(uint8_t b) {
    data.push_back(b);
    return *this;
  }
  // Pads with zeros until the buffer size is a multiple of `to`. Alignment is counted from the
  // start of this buffer, so a body built alone lines up once placed on an 8-byte boundary.
  Bytes& Pad(size_t to) {
    while (data.size() % to) data.push_back(0);
    return *this;
  }
  // Aligns to 4 first, then writes the bytes most significant first when big, least significant
  // first otherwise.
  Bytes& U32(uint32_t v) {
    Pad(4);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * (big_ ? 3 - i : i))));
    return *this;
  }
  Bytes& U64(uint64_t v) {
    Pad(8);
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * (big_ ? 7 - i : i))));
    return *this;
  }
  // A string on the wire: 4-byte length, the bytes, then a NUL that the length does not count.
  Bytes& Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    return Byte(0);
  }
  // A signature differs from a string in having a 1-byte length and no alignment.
  Bytes& Sig(const std::string& s) {
    Byte(static_cast<uint8_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
    return Byte(0);
  }
  std::vector<uint8_t> data;

 private:
  bool big_;
};

struct Reply {
  bool big = false;
  // Type 2 is a method return and 3 an error, as the tests below read them back.
  uint8_t type = 2;
  uint32_t replySerial = 2;
  std::string signature;
  uint32_t unixFds = 0;
  std::string errorName;
  std::vector<uint8_t> body;
};

// Fixed part: byte-order mark, type, flags 0, version 1, body length, serial 7, and a field-array
// length patched later. Each header field is an 8-aligned code byte, a one-type signature and its
// value: 5 reply serial, 4 error name, 8 body signature, 9 fd count.
std::vector<uint8_t> Encode(const Reply& r) {
  Bytes m(r.big);
  m.Byte(r.big ? 'B' : 'l').Byte(r.type).Byte(0).Byte(1);
  m.U32(static_cast<uint32_t>(r.body.size())).U32(7).U32(0);
  m.Byte(5).Sig("u").U32(r.replySerial);
  if (!r.errorName.empty()) m.Pad(8).Byte(4).Sig("s").Str(r.errorName);
  if (!r.signature.empty()) m.Pad(8).Byte(8).Sig("g").Sig(r.signature);
  if (r.unixFds) m.Pad(8).Byte(9).Sig("u").U32(r.unixFds);
  // The field array starts at 16. With only the reply serial it holds code, signature 1,'u',0 and
  // the u32, 16 to 24, so 8 bytes.
  const uint32_t fields = static_cast<uint32_t>(m.data.size() - 16);
  Bytes length(r.big);
  length.U32(fields);
  // Written through a second Bytes so the patched length uses the message's own byte order.
  std::memcpy(m.data.data() + 12, length.data.data(), 4);
  // The body always starts on an 8-byte boundary after the header fields.
  m.Pad(8);
  m.data.insert(m.data.end(), r.body.begin(), r.body.end());
  return m.data;
}

// Accepts only a whole message: the length its header tells must equal the byte count given.
bool Decode(const std::vector<uint8_t>& bytes, BusMessage& message) {
  return bytes.size() >= 16 && BusMessageLength(bytes.data()) == bytes.size() &&
         DecodeMessage(bytes.data(), bytes.size(), message);
}

}  // namespace

TEST(BusMessageTest, RepliesAreReadInEitherByteOrder) {
  for (const bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    BusMessage message;

    // A variant body: signature "b", then U32 padded from byte 3 to 4. The body lands 8-aligned,
    // so that padding holds in the message too.
    ASSERT_TRUE(Decode(Encode({big, 2, 9, "v", 0, "", Bytes(big).Sig("b").U32(1).data}), message));
    EXPECT_EQ(message.type, BusMessageType::Return);
    EXPECT_EQ(message.serial, 7u);
    EXPECT_EQ(message.replySerial, 9u);
    BusReader onBattery(message);
    const BusVariant supply = onBattery.Variant();
    EXPECT_TRUE(onBattery.Ok());
    EXPECT_EQ(supply.type, 'b');
    EXPECT_TRUE(supply.boolean);

    double charge = 24.9;
    uint64_t bits;
    // The double's bit pattern is copied unchanged, so the decoded value can be compared exactly.
    std::memcpy(&bits, &charge, sizeof bits);
    ASSERT_TRUE(Decode(Encode({big, 2, 3, "v", 0, "", Bytes(big).Sig("d").U64(bits).data}), message));
    BusReader percent(message);
    const BusVariant value = percent.Variant();
    EXPECT_TRUE(percent.Ok());
    EXPECT_EQ(value.type, 'd');
    EXPECT_EQ(value.number, 24.9);

    // Signature "h" carries an index into the passed descriptors, and header field 9 says one
    // descriptor comes with the message.
    ASSERT_TRUE(Decode(Encode({big, 2, 4, "h", 1, "", Bytes(big).U32(0).data}), message));
    EXPECT_EQ(message.unixFds, 1u);
    BusReader inhibitor(message);
    EXPECT_EQ(inhibitor.Uint32(), 0u);
    EXPECT_TRUE(inhibitor.Ok());

    ASSERT_TRUE(Decode(Encode({big, 3, 5, "s", 0, "org.freedesktop.DBus.Error.AccessDenied",
                               Bytes(big).Str("Permission denied").data}),
                       message));
    EXPECT_EQ(message.type, BusMessageType::Error);
    EXPECT_EQ(message.errorName, "org.freedesktop.DBus.Error.AccessDenied");
    BusReader error(message);
    EXPECT_EQ(error.String(), "Permission denied");
    EXPECT_TRUE(error.Ok());
  }
}

// Each failed read gives a zero value (0, "" or variant type 0) and leaves Ok false. A variant
// holding a string is read without failing, but its type still comes back as 0.
TEST(BusMessageTest, ABodyThatDoesNotHoldWhatItsSignatureSaysFailsTheReader) {
  struct Case {
    const char* name;
    const char* signature;
    std::vector<uint8_t> body;
    char read;  // 'u', 's' or 'v'
    bool ok;
  } const cases[] = {
      {"a string where a number is read", "s", Bytes(false).Str("x").data, 'u', false},
      {"a number cut short", "u", {1, 0}, 'u', false},
      {"a string running past the body", "s", Bytes(false).U32(40).Byte('a').Byte(0).data, 's', false},
      {"a string without its end", "s", Bytes(false).U32(2).Byte('a').Byte('b').Byte('c').data, 's', false},
      {"a string holding a NUL", "s", Bytes(false).Str(std::string("a\0b", 3)).data, 's', false},
      {"a boolean other than 0 or 1", "v", Bytes(false).Sig("b").U32(2).data, 'v', false},
      {"a variant of another type", "v", Bytes(false).Sig("s").Str("x").data, 'v', true},
      {"nothing in the body", "", {}, 'v', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusMessage message;
    ASSERT_TRUE(Decode(Encode({false, 2, 2, c.signature, 0, "", c.body}), message));
    BusReader reader(message);
    if (c.read == 'u') {
      EXPECT_EQ(reader.Uint32(), 0u);
    } else if (c.read == 's') {
      EXPECT_EQ(reader.String(), "");
    } else {
      EXPECT_EQ(reader.Variant().type, 0);
    }
    EXPECT_EQ(reader.Ok(), c.ok);
  }
}

// Each case changes one byte of a good message. `framed` says whether BusMessageLength can still
// tell the length: offset 7 is the top byte of the little-endian body length, 17 the first field's
// signature length, and 18 its type character.
TEST(BusMessageTest, WhatIsNotAMessageIsRefused) {
  const std::vector<uint8_t> good = Encode({false, 2, 2, "u", 0, "", Bytes(false).U32(1).data});
  BusMessage message;
  ASSERT_TRUE(Decode(good, message));
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    bool framed;  // the length can still be told
  } const cases[] = {
      {"no byte-order mark", 0, 'x', false},
      {"another protocol version", 3, 2, false},
      {"a body longer than any answer", 7, 0x7F, false},
      {"no message type", 1, 0, true},
      {"a field's signature of two types", 17, 2, true},
      {"a field of a container type", 18, '(', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    bytes[c.at] = c.value;
    EXPECT_EQ(BusMessageLength(bytes.data()) != 0, c.framed);
    if (c.framed) {
      EXPECT_FALSE(DecodeMessage(bytes.data(), bytes.size(), message));
    }
  }
  // A header whose field runs past the header's end.
  Reply reply{false, 2, 2, "u", 0, "org.freedesktop.DBus.Error.Failed", Bytes(false).U32(1).data};
  std::vector<uint8_t> bytes = Encode(reply);
  // The reply-serial field ends at 24, the error-name field's code and signature fill 24 to 27,
  // and its string length starts at 28.
  bytes[28] = 0xF0;  // the error name's length
  EXPECT_FALSE(DecodeMessage(bytes.data(), bytes.size(), message));

  // Whole messages that lack what their type needs.
  const std::vector<uint8_t> body = Bytes(false).Str("x").data;
  std::vector<uint8_t> noSerial = Encode({false, 2, 2, "s", 0, "", body});
  // Bytes 8..11 hold the message serial, set to 7 by Encode.
  std::memset(noSerial.data() + 8, 0, 4);
  struct Missing {
    const char* name;
    std::vector<uint8_t> bytes;
  } const missing[] = {
      {"an answer to nothing (reply serial 0)", Encode({false, 2, 0, "s", 0, "", body})},
      {"an error without its name", Encode({false, 3, 2, "s", 0, "", body})},
      {"an error name holding a NUL", Encode({false, 3, 2, "s", 0, std::string("org.a\0b", 7), body})},
      {"a serial of 0", noSerial},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.name);
    // Each of these is correctly framed, so only the full decode can refuse it.
    ASSERT_EQ(BusMessageLength(m.bytes.data()), m.bytes.size());
    EXPECT_FALSE(DecodeMessage(m.bytes.data(), m.bytes.size(), message));
  }
}

// What goes out: the header a bus reads, and the body's alignment.
TEST(BusMessageTest, CallsAreLaidOutAsTheBusReadsThem) {
  BusWriter body;
  // An empty dictionary still writes its length and pads to 8, where entries would begin.
  body.Dictionary({});
  body.Int32(-1);
  body.StringArray({"ab"});
  body.String("Varnok");
  // The array's length 7 is the string's 4-byte length, "ab" and its NUL. The next string pads
  // from 23 to 24.
  const std::vector<uint8_t> expected = {
      0, 0, 0, 0, 0, 0, 0, 0,  // the dictionary's length, padded to where its entries would start
      0xFF, 0xFF, 0xFF, 0xFF,  // -1
      7, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 0,  // the array's length, then its one string
      0, 6, 0, 0, 0, 'V', 'a', 'r', 'n', 'o', 'k', 0};
  EXPECT_EQ(body.Bytes(), expected);

  // A dictionary with entries: each entry starts on 8 bytes, its value a
  // variant with its own signature; the length counts from the first entry.
  BusWriter hints;
  hints.Dictionary({{"desktop-entry", std::string("varnok")}, {"urgency", uint8_t{2}}});
  // Entries take bytes 8 to 64. The first entry's key ends at 26, its signature at 29, and a pad
  // to 32 precedes "varnok" ending at 43. A pad then runs to 48, and the second entry ends at 64,
  // so the length is 64 - 8 = 56.
  const std::vector<uint8_t> expectedHints = {
      56, 0, 0, 0, 0, 0, 0, 0,  // the length, padded to the first entry
      13, 0, 0, 0, 'd', 'e', 's', 'k', 't', 'o', 'p', '-', 'e', 'n', 't', 'r', 'y', 0,
      1, 's', 0, 0, 0, 0,  // the variant's signature, padded to the string's 4
      6, 0, 0, 0, 'v', 'a', 'r', 'n', 'o', 'k', 0,
      0, 0, 0, 0, 0,  // to the next entry's 8
      7, 0, 0, 0, 'u', 'r', 'g', 'e', 'n', 'c', 'y', 0, 1, 'y', 0, 2};
  EXPECT_EQ(hints.Bytes(), expectedHints);

  const std::vector<uint8_t> call =
      EncodeCall({"org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
                  "ssss", std::vector<uint8_t>(8, 0)},
                 3);
  ASSERT_GE(call.size(), 16u);
  EXPECT_EQ(call[0], 'l');
  EXPECT_EQ(call[1], 1);  // a method call
  EXPECT_EQ(call[3], 1);  // protocol version
  EXPECT_EQ(BusMessageLength(call.data()), call.size());
  // The whole call is a multiple of 8, header padding included.
  EXPECT_EQ(call.size() % 8, 0u);
  BusMessage decoded;
  // Decoding the call gives back its type, its serial 3, its signature and the body bytes
  // unchanged.
  ASSERT_TRUE(DecodeMessage(call.data(), call.size(), decoded));
  EXPECT_EQ(decoded.type, BusMessageType::Call);
  EXPECT_EQ(decoded.serial, 3u);
  EXPECT_EQ(decoded.signature, "ssss");
  EXPECT_EQ(decoded.body, std::vector<uint8_t>(8, 0));
}
