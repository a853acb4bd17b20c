// The deterministic stand-in for the RA7D image, which is not distributed
// with the sources: the shipped layout with made-up data.
#pragma once

#include <cstdint>
#include <vector>

#include "package/package.h"

constexpr uint32_t kStandinDataLength = 0x1A0000;
constexpr uint32_t kStandinIdBlockOffset = 0x190000;
constexpr uint8_t kStandinIdTriplet[6] = {0x41, 0xBE, 0x02, 0xFD, 0x01, 0xFE};

// The big-endian 32-bit word at data offset `dataOffset` (a multiple of 4,
// below kStandinDataLength). No two words are equal.
uint32_t StandinWord(uint32_t dataOffset);

// 0x300000 bytes: the words at data offsets 0..0x19FFFF (image offset
// 0x100000 on), the IdTriplet at data offset 0x1903FA, a blank at image
// offset 0, zeros elsewhere.
std::vector<uint8_t> MakeStandinImage();

// The SHA-256 of MakeStandinImage(), computed once: a block whose image has
// it carries the stand-in.
const ImageDigest &StandinImageDigest();
