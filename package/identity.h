// Does the package's image belong on this drive? Compares the identification
// triplets of image and drive, and gives the drive the image's triplet when
// it holds no valid one.
#pragma once

#include <cstdint>

enum class IdentityVerdict { Append, Skip, AppendAndStop };

// Three identification bytes, each followed by its ones' complement.
bool IsValidTriplet(const uint8_t* triplet);
// Equal identification bytes; the complements take no part.
bool TripletsMatch(const uint8_t* a, const uint8_t* b);

// Evaluates CurrentDrive. driveFirstLetter is the drive's first revision
// letter as it reported it, driveInfoByte0 the first byte of its drive
// information, packageFirstLetter the package's first letter upper-cased.
// May write the drive's parameter page 7.
IdentityVerdict CheckDriveIdentity(uint8_t driveFirstLetter, uint8_t driveInfoByte0, uint8_t packageFirstLetter);
