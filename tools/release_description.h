// A release description: the text file that names a release's image and its
// configuration values, one "key = value" a line ('#' starts a comment).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReleaseDescription {
  std::string TargetModel, VersionLabel, ImageFile;  // ImageFile as written
  uint32_t TransferStart = 0, TransferLength = 0, ChunkSize = 0, IdBlockOffset = 0;
  uint32_t RecordByte17 = 0, ProgressMax = 0;
  uint8_t CommitVariant = 0, PatchByte6 = 0, PatchByte5 = 0, ForceFlag = 0, ImageLayout = 0;
};

// Parses `text`; returns "" and fills `out`, or one line naming the problem.
std::string ParseReleaseDescription(const std::string &text, ReleaseDescription &out);

// Fills `block` (kBlockSize bytes) from the description and an image of at
// most 0x300000 bytes (zero-padded), records the image's kind (the generated
// stand-in or a release) and SHA-256, then checks it as the tool would.
// Returns "" or one line naming the field, its value and the limit.
std::string BuildBlock(const ReleaseDescription &release, const std::vector<uint8_t> &image,
                       std::vector<uint8_t> &block);
