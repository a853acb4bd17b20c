// Files that carry a package: block files, built programs, firmware images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The six characters that directly precede the package in a built program.
// Built at run time so that no program holding this code carries them.
std::string PackageMarker();

// Every offset at which the marker starts in `data`.
std::vector<size_t> FindMarker(const std::vector<uint8_t> &data);

// What varnok-pack reads at most: an image, a release description, a block
// file, and a built program (--show, --patch).
constexpr uint64_t kDescriptionLimit = 16 * 1024;
constexpr uint64_t kProgramLimit = 256ull << 20;

// Reads a regular file of at most `limit` bytes: returns "" and fills `data`,
// or one line naming the file and the problem (a folder, device, FIFO or
// socket; a file larger than the limit; an error).
std::string ReadRegularFile(const std::string &path, uint64_t limit, std::vector<uint8_t> &data);

// Writes `data` to a temporary file beside `path` (created anew, never
// through a link) and renames it over `path`, so `path` is either untouched
// or completely written. When `modeFrom` names a file, the new file takes
// its permissions.
std::string ReplaceFile(const std::string &path, const std::vector<uint8_t> &data,
                        const std::string &modeFrom = "");

// Finds the package block in a built program: the offset of its first byte.
// Refuses a program without the marker, with it more than once, or whose
// bytes after the marker are not a whole package block.
std::string LocateProgramBlock(const std::vector<uint8_t> &program, size_t &blockOffset);

// Writes `block` into the program at `programPath` in place of the block it
// carries, after checking both; nothing is written when a check fails. A
// link is followed: the file it names is replaced, with its mode kept.
std::string PatchProgram(const std::string &programPath, const std::vector<uint8_t> &block);
