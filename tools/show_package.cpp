/*
 * Checks a package block and renders it as text, one field per line. DescribePackage makes the
 * block current with UsePackage, decodes the version record, reads each field through the package
 * accessors and the shared Package state, and finally sets the current package back to nullptr, so
 * its calls must not interleave with other users of that state. PackageProblem runs CheckPackage
 * and, only when that passes, the image digest check.
 */
#include "tools/show_package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "package/package.h"
#include "tools/image_digest.h"

namespace {

// Every value is passed as unsigned long long to match %llX and %llu; snprintf cuts any line
// longer than 96 bytes.
std::string Format(const char *format, unsigned long long a, unsigned long long b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// A triplet is valid when each of its three byte pairs sums to 255, e.g. 12 ED.
std::string Triplet(const uint8_t *t) {
  std::string text;
  for (uint32_t i = 0; i < kIdTripletSize; ++i) text += Format(i ? " %02llX" : "%02llX", t[i]);
  bool valid = t[0] + t[1] == 255 && t[2] + t[3] == 255 && t[4] + t[5] == 255;
  return text + (valid ? " (valid)" : " (not valid)");
}

// Any value other than the three groups, including none, falls to the default.
const char *GroupName(ModelGroup group) {
  switch (group) {
    case ModelGroup::Group1: return "model group 1";
    case ModelGroup::Group2: return "model group 2";
    case ModelGroup::Group3: return "model group 3";
    default: return "no model group";
  }
}

}  // namespace

// The first problem found is returned, so the digest is checked only for a block that passed
// CheckPackage.
std::string PackageProblem(const uint8_t *block) {
  std::string problem = CheckPackage(block);
  return problem.empty() ? CheckImageDigest(block, ImageSha256) : problem;
}

std::string DescribePackage(const uint8_t *block) {
  UsePackage(block);
  ReadVersionRecord();
  const TransferParametersT &t = Package.TransferParameters;
  const RevisionLetters letters = DecodeVersionLabel();
  const uint8_t *record = block + kVersionRecordOffset;
  // The label is read raw from the record; unprintable bytes show as '?' so the output stays one
  // line per field.
  std::string label(reinterpret_cast<const char *>(record + kRecordLabel), 4);
  for (char &c : label)
    if (c < 0x20 || c > 0x7E) c = '?';

  std::string out;
  out += "TargetModel: \"" + TargetModel() + "\" (" + GroupName(ModelGroupOf(TargetModel())) + ")\n";
  out += "VersionLabel: \"" + label + "\" (first letter " + letters.FirstLetter +
         ", second letter " + letters.SecondLetter +
         Format(", VersionNumber %llu)\n", letters.VersionNumber);
  out += Format("TransferStart: 0x%llX\n", t.TransferStart);
  out += Format("TransferLength: 0x%llX (%llu)\n", t.TransferLength, t.TransferLength);
  out += Format("ChunkSize: 0x%llX (%llu)\n", t.ChunkSize, t.ChunkSize);
  out += Format("IdBlockOffset: 0x%llX\n", Package.IdBlockOffset);
  out += Format("record byte 17: 0x%02llX\n", record[kRecordByte17]);
  out += Format("ProgressMax: %llu\n", t.ProgressMax);
  out += Format("CommitVariant: 0x%02llX", CommitVariant()) +
         (CommitVariant() == kCommitVariantMode2 ? " (mode-2 commit)\n" : " (mode-0 commit)\n");
  out += Format("PatchByte6: 0x%02llX\n", PatchByte6());
  out += Format("PatchByte5: 0x%02llX\n", PatchByte5());
  out += Format("ForceFlag: 0x%02llX\n", ForceFlag());
  const uint8_t layout = StoredImageLayout();
  out += Format("ImageLayout: %llu", layout) +
         (layout == kLayoutRaw ? " (raw)\n" : layout == kLayoutHeadered ? " (headered)\n" : " (unknown)\n");
  // Summed in 64 bits so a large IdBlockOffset cannot wrap; a triplet that would end past
  // kRawDataSize is left out.
  if (Package.IdBlockOffset + uint64_t(kIdBlockSize) <= kRawDataSize)
    out += "image IdTriplet, raw position: " + Triplet(RawIdTriplet()) + "\n";
  if (layout == kLayoutHeadered) {
    out += "image IdTriplet, header position: " + Triplet(HeaderIdTriplet()) + "\n";
    out += Format("HeaderCodeSize: 0x%llX\n", ReadBigEndian32(FirmwareImage() + kHeaderCodeSizeOffset));
  }
  // Shown on its own line apart from the overall check, and it also requires the zero terminator.
  bool signatureOk =
      std::memcmp(block + kPackageSignatureOffset, kPackageSignatureText, kPackageSignatureSize) == 0 &&
      block[kSignatureTerminatorOffset] == 0;
  out += std::string("PackageSignature: ") + (signatureOk ? "ok\n" : "WRONG\n");
  out += CarriesStandinImage(block)
             ? "image: stand-in (a demonstration image, not a firmware release: updates emulated drives only)\n"
             : "image: release\n";
  // Recomputed here so a mismatch prints both the stored digest and the actual one.
  const ImageDigest digest = ImageSha256(block, kImageSize);
  const bool digestOk = std::equal(digest.begin(), digest.end(), block + kImageDigestOffset);
  out += "image SHA-256: " + DigestText(block + kImageDigestOffset) +
         (digestOk ? " (matches the image)\n" : " (DOES NOT MATCH the image's " + DigestText(digest.data()) + ")\n");
  std::string problem = PackageProblem(block);
  out += "check: " + (problem.empty() ? std::string("ok") : "FAILED: " + problem) + "\n";
  // Clears the current package so no later accessor call reads this block.
  UsePackage(nullptr);
  return out;
}
