#include "package/identity.h"

#include <cstring>

#include "drive/channel.h"
#include "drive/commands.h"
#include "package/package.h"

namespace {

constexpr uint32_t kDriveTripletOffset = 122;  // last six bytes of page 7

IdentityVerdict CompareValid(const uint8_t* drive, const uint8_t* image) {
  if (TripletsMatch(drive, image)) return IdentityVerdict::Append;
  return ForceFlag() != 0 ? IdentityVerdict::Append : IdentityVerdict::Skip;
}

// Puts the image's triplet into the page just read and sends the page back;
// bytes 0 to 121 go back as the drive gave them. The write's outcome does not
// change the verdict.
void WriteBackTriplet(const uint8_t* triplet) {
  if (!IsValidTriplet(triplet)) return;
  std::memcpy(Channel.DataBuffer + kDriveTripletOffset, triplet, kIdTripletSize);
  WriteParameterPage(kParameterPageLength, kParameterPageNumber);
}

}  // namespace

bool IsValidTriplet(const uint8_t* t) {
  return t[0] + t[1] == 255 && t[2] + t[3] == 255 && t[4] + t[5] == 255;
}

bool TripletsMatch(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[2] == b[2] && a[4] == b[4]; }

IdentityVerdict CheckDriveIdentity(uint8_t driveFirstLetter, uint8_t driveInfoByte0, uint8_t packageFirstLetter) {
  if (driveFirstLetter != packageFirstLetter) return IdentityVerdict::Skip;

  // Without the page the drive's identity is unknown, and a write-back would
  // send the drive bytes it never held: such a drive is not offered.
  if (!ReadParameterPage(kParameterPageLength, kParameterPageNumber)) return IdentityVerdict::Skip;
  const uint8_t* drive = Channel.DataBuffer + kDriveTripletOffset;

  if (Package.ImageLayout == kLayoutRaw) {
    if (driveInfoByte0 == 'W') return IdentityVerdict::AppendAndStop;
    const uint8_t* image = RawIdTriplet();
    if (IsValidTriplet(drive) && IsValidTriplet(image)) return CompareValid(drive, image);
    WriteBackTriplet(image);
    return IdentityVerdict::Append;
  }

  if (Package.ImageLayout == kLayoutHeadered) {
    const uint8_t* header = HeaderIdTriplet();
    if (IsValidTriplet(drive) && IsValidTriplet(header)) return CompareValid(drive, header);
    WriteBackTriplet(RawIdTriplet());
    return IdentityVerdict::Append;
  }

  return IdentityVerdict::Append;
}
