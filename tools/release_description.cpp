/*
 * Turns a release description's text into a ReleaseDescription and that, with an image, into a
 * package block. ParseReleaseDescription collects key and value pairs line by line, requires every
 * key of kTextKeys and kNumberFields exactly once, checks the text fields and parses each number
 * against its field's maximum. BuildBlock copies the image into a zero-filled block of kBlockSize
 * bytes, writes each value at its offset (record fields big-endian), adds the signature and image
 * kind, checks the result with CheckPackage and stores the image's SHA-256 last. The order of
 * kNumberFields fixes the indices parsed[0] to parsed[10] that fill the struct.
 */
#include "tools/release_description.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "package/package.h"
#include "tools/image_digest.h"
#include "tools/pack_files.h"
#include "tools/standin.h"

namespace {

// One numeric key: key is the spelling in the file, max the largest value its field in the block
// can hold.
struct NumberField {
  const char *key;
  const char *name;  // the field's name in messages
  uint32_t max;
};

// Each entry's position is its index in parsed[] below; reordering this table means reordering
// those assignments too.
constexpr NumberField kNumberFields[] = {
    {"transfer-start", "TransferStart", 0xFFFF},
    {"transfer-length", "TransferLength", 0xFFFFFFFF},
    {"chunk-size", "ChunkSize", 0xFFFF},
    {"id-block-offset", "IdBlockOffset", 0xFFFFFFFF},
    {"record-byte-17", "record byte 17", 0xFF},
    {"progress-max", "ProgressMax", 0xFFFF},
    {"commit-variant", "CommitVariant", 0xFF},
    {"patch-byte-6", "PatchByte6", 0xFF},
    {"patch-byte-5", "PatchByte5", 0xFF},
    {"force-flag", "ForceFlag", 0xFF},
    {"image-layout", "ImageLayout", 0xFF},
};
constexpr const char *kTextKeys[] = {"target", "label", "image"};

// Strips spaces, tabs and carriage returns at both ends, so CRLF line endings parse; an all-blank
// string gives "".
std::string Trim(const std::string &s) {
  size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Decimal without leading zeros, or hexadecimal after "0x"; nothing else
// (no octal "010", no sign, no blanks inside).
bool ParseNumber(const std::string &text, uint64_t &value) {
  // Examples: "0x1F" gives 31, "42" gives 42, "010" is refused, and "0x" alone is not taken as
  // hexadecimal and is refused as a decimal with a leading zero.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // At most 16 digits keeps value within 64 bits in either base, since 16 decimal digits stay
  // below 2^64, so the sum never wraps.
  if (digits.empty() || digits.size() > 16) return false;
  if (!hex && digits.size() > 1 && digits[0] == '0') return false;
  value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  return true;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Accepts only space through tilde; bytes above 0x7E fail whether char is signed or not.
bool PrintableText(const std::string &s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Writes the low `bytes` bytes of value, most significant first: 0x1234 with bytes 2 gives 12 34;
// higher bits are dropped.
void PutBigEndian(uint8_t *p, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

}  // namespace

std::string ParseReleaseDescription(const std::string &text, ReleaseDescription &out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Everything from the first '#' on is dropped, so a value cannot contain '#'.
    std::string content = Trim(line.substr(0, line.find('#')));
    if (content.empty()) continue;
    size_t eq = content.find('=');
    std::string where = "release description line " + std::to_string(number);
    if (eq == std::string::npos) return where + ": expected \"key = value\"";
    std::string key = Trim(content.substr(0, eq));
    bool known = std::any_of(std::begin(kTextKeys), std::end(kTextKeys),
                             [&](const char *k) { return key == k; }) ||
                 std::any_of(std::begin(kNumberFields), std::end(kNumberFields),
                             [&](const NumberField &f) { return key == f.key; });
    if (!known) return where + ": unknown key \"" + key + "\"";
    // A repeated key is an error rather than the later value winning.
    if (values.count(key)) return where + ": key \"" + key + "\" given twice";
    // Only the first '=' splits the line, so a value may itself contain '='.
    values[key] = Trim(content.substr(eq + 1));
  }
  // Presence is checked only after all lines are read, so a syntax error on any line is reported
  // before a missing key.
  for (const char *key : kTextKeys)
    if (!values.count(key)) return std::string("release description: key \"") + key + "\" missing";
  for (const NumberField &f : kNumberFields)
    if (!values.count(f.key)) return std::string("release description: key \"") + f.key + "\" missing";

  // out is reset so nothing from an earlier parse survives; it is partly filled even when a later
  // check fails.
  out = ReleaseDescription{};
  out.TargetModel = values["target"];
  out.VersionLabel = values["label"];
  out.ImageFile = values["image"];
  // Limited to 7 characters so that, in the zero-filled block, a zero byte follows the name.
  if (out.TargetModel.empty() || out.TargetModel.size() > 7 || !PrintableText(out.TargetModel))
    return "TargetModel \"" + out.TargetModel +
           "\": must be 1 to 7 printable characters followed by a zero byte";
  if (out.VersionLabel.size() != 4 || !PrintableText(out.VersionLabel))
    return "VersionLabel \"" + out.VersionLabel +
           "\": must be exactly 4 printable ASCII characters";

  uint32_t parsed[std::size(kNumberFields)];
  for (size_t i = 0; i < std::size(kNumberFields); ++i) {
    const NumberField &f = kNumberFields[i];
    const std::string &v = values[f.key];
    uint64_t value = 0;
    // Only commit-variant also accepts "Y", meaning kCommitVariantMode2; "Y" for any other key
    // fails as not a number.
    if (f.key == std::string("commit-variant") && v == "Y") {
      value = kCommitVariantMode2;
    } else if (!ParseNumber(v, value)) {
      return std::string(f.name) + " \"" + v + "\": not a number (decimal without leading zeros, or hexadecimal with 0x)";
    }
    // The limit is checked before narrowing, e.g. chunk-size 0x10000 exceeds 0xFFFF and is refused
    // rather than stored as 0.
    if (value > f.max)
      return std::string(f.name) + " " + Hex(value) + ": does not fit its field, limit " + Hex(f.max);
    parsed[i] = static_cast<uint32_t>(value);
  }
  // Indices follow the order of kNumberFields: 0 is transfer-start, 10 is image-layout.
  out.TransferStart = parsed[0];
  out.TransferLength = parsed[1];
  out.ChunkSize = parsed[2];
  out.IdBlockOffset = parsed[3];
  out.RecordByte17 = parsed[4];
  out.ProgressMax = parsed[5];
  out.CommitVariant = static_cast<uint8_t>(parsed[6]);
  out.PatchByte6 = static_cast<uint8_t>(parsed[7]);
  out.PatchByte5 = static_cast<uint8_t>(parsed[8]);
  out.ForceFlag = static_cast<uint8_t>(parsed[9]);
  out.ImageLayout = static_cast<uint8_t>(parsed[10]);
  return "";
}

std::string BuildBlock(const ReleaseDescription &release, const std::vector<uint8_t> &image,
                       std::vector<uint8_t> &block) {
  // A shorter image is padded with the zeros the new block starts with.
  if (image.size() > kImageSize)
    return "FirmwareImage " + Hex(image.size()) + " bytes: larger than the image, limit " +
           Hex(kImageSize);
  // These length checks bound the memcpy calls below for a description not made by
  // ParseReleaseDescription; emptiness and printability are not checked again here.
  if (release.TargetModel.size() > 7)
    return "TargetModel \"" + release.TargetModel + "\": must be 1 to 7 printable characters";
  if (release.VersionLabel.size() != 4)
    return "VersionLabel \"" + release.VersionLabel + "\": must be exactly 4 characters";
  // Only the image is searched here; PatchProgram searches the finished block again before it is
  // used.
  std::vector<size_t> markers = FindMarker(image);
  if (!markers.empty())
    return "FirmwareImage offset " + Hex(markers[0]) +
           ": holds the package marker, a program carrying it could not be patched";

  std::vector<uint8_t> b(kBlockSize, 0);
  std::copy(image.begin(), image.end(), b.begin());
  b[kCommitVariantOffset] = release.CommitVariant;
  b[kPatchByte6Offset] = release.PatchByte6;
  b[kPatchByte5Offset] = release.PatchByte5;
  std::memcpy(&b[kTargetModelOffset], release.TargetModel.data(), release.TargetModel.size());
  uint8_t *record = &b[kVersionRecordOffset];
  // Exactly four bytes, with no terminator inside the record.
  std::memcpy(record + kRecordLabel, release.VersionLabel.data(), 4);
  PutBigEndian(record + kRecordTransferStart, release.TransferStart, 2);
  PutBigEndian(record + kRecordTransferLength, release.TransferLength, 4);
  PutBigEndian(record + kRecordChunkSize, release.ChunkSize, 2);
  PutBigEndian(record + kRecordIdBlockOffset, release.IdBlockOffset, 4);
  record[kRecordByte17] = static_cast<uint8_t>(release.RecordByte17);
  PutBigEndian(record + kRecordProgressMax, release.ProgressMax, 2);
  b[kForceFlagOffset] = release.ForceFlag;
  b[kImageLayoutOffset] = release.ImageLayout;
  std::memcpy(&b[kPackageSignatureOffset], kPackageSignatureText, kPackageSignatureSize);
  std::memcpy(&b[kImageKindOffset], kImageKindRelease, kImageKindSize);

  // CheckPackage runs before the digest is written, so it sees the digest slot still zero.
  std::string problem = CheckPackage(b.data());
  if (!problem.empty()) return problem;
  // The generated stand-in is marked as such whichever file it came from.
  const ImageDigest digest = ImageSha256(b.data(), kImageSize);
  // When the padded image hashes to StandinImageDigest(), the release kind written above is
  // replaced by kImageKindStandin.
  if (digest == StandinImageDigest()) std::memcpy(&b[kImageKindOffset], kImageKindStandin, kImageKindSize);
  std::copy(digest.begin(), digest.end(), b.begin() + kImageDigestOffset);
  // block is assigned only on success, so after any failure it keeps its earlier contents.
  block = std::move(b);
  return "";
}
