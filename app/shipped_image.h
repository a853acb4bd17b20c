// The start-up check's digest of the image this program carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/package.h"

// The SHA-256 of `size` bytes at `data`, as ImageSha256 gives it. Where the
// bytes are the program's own shipped block, each piece, once hashed, is
// handed back to the system: those pages are clean copies of the program
// file and come back from it unchanged when the update reads them, so the
// check does not keep 3 MiB resident from start-up on. Any other memory is
// only read.
ImageDigest ShippedImageSha256(const uint8_t* data, size_t size);

// Starts the shipped image's digest on a thread of its own, so that it is
// worked out while the toolkit connects to the display.
void StartShippedDigest();

// ShippedImageSha256 for the start-up check: the shipped image's digest,
// once started early, is waited for and taken the first time it is asked
// for; any other range, and any later call, is hashed there and then.
ImageDigest ShippedImageDigest(const uint8_t* data, size_t size);

// Hands the shipped block's whole pages back to the system, as the digest
// does piece by piece: the start-up check reads a few areas of the block
// after the digest, and each read keeps up to 64 KiB around it resident.
void ReleaseShippedPages();
