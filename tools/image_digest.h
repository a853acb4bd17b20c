// The SHA-256 of a firmware image, from a hash library the build already has:
// Qt Core's, or on a Windows build without Qt the system's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/package.h"

ImageDigest ImageSha256(const uint8_t *data, size_t size);
