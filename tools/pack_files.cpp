/*
 * Reads, locates and rewrites the package block carried by a built program. PatchProgram checks
 * the new block (its size, CheckPackage, no marker inside it, its image digest), resolves links
 * with fs::canonical, reads the target through ReadRegularFile, finds the old block with
 * LocateProgramBlock, overwrites it in memory and hands the whole program to ReplaceFile.
 * FindMarker underlies every marker check: a program must hold the marker exactly once both before
 * and after the copy, and a new block must hold it zero times. ReplaceFile writes a temporary file
 * beside the target and renames it over, so a failure at any step leaves the program untouched.
 */
#include "tools/pack_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "package/package.h"
#include "tools/image_digest.h"

namespace fs = std::filesystem;

namespace {

// Gives "0x" and uppercase hex digits, e.g. 256 gives "0x100"; 24 bytes hold the longest 64-bit
// value, "0x" plus 16 digits plus the terminator.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Windows knows neither flag; its files are binary only when told.
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

std::string PackageMarker() { return std::string(3, '[') + "-->"; }

std::vector<size_t> FindMarker(const std::vector<uint8_t> &data) {
  const std::string marker = PackageMarker();
  std::vector<size_t> found;
  auto it = data.begin();
  // Advancing by one byte after each hit finds every start position, and the offsets come out in
  // ascending order.
  while ((it = std::search(it, data.end(), marker.begin(), marker.end())) != data.end()) {
    found.push_back(static_cast<size_t>(it - data.begin()));
    ++it;
  }
  return found;
}

std::string ReadRegularFile(const std::string &path, uint64_t limit, std::vector<uint8_t> &data) {
  // A folder, device, FIFO or socket is refused before it is opened; the
  // descriptor is checked again, in case the name changed in between.
  struct stat info {};
  // stat follows links, so a link that names a regular file passes this check.
  if (stat(path.c_str(), &info) != 0) return path + ": cannot open (" + std::strerror(errno) + ")";
  if (!S_ISREG(info.st_mode)) return path + ": not a regular file";
  // O_NONBLOCK keeps open from waiting on a FIFO put under the name after the stat check, and
  // O_NOCTTY keeps a terminal from becoming the controlling one; where a flag is absent it is
  // zero.
  const int fd = open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return path + ": cannot open (" + std::strerror(errno) + ")";
  std::string problem;
  // fstat looks at what was actually opened; on a mismatch the problem is set, the read loop is
  // skipped and the descriptor is still closed below.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) problem = path + ": not a regular file";
  // At most one byte past the limit, so a file that grows is still refused.
  data.clear();
  uint8_t buffer[65536];
  while (problem.empty() && data.size() <= limit) {
    // Example: with limit 100 and 80 bytes read so far, at most 21 more are asked for, so data
    // never grows past limit + 1 bytes.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, limit + 1 - data.size()));
    const ssize_t got = read(fd, buffer, static_cast<unsigned>(want));
    // An interrupted read is retried; a read of zero bytes means end of file and ends the loop.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) problem = path + ": read error (" + std::strerror(errno) + ")";
    if (got <= 0) break;
    data.insert(data.end(), buffer, buffer + got);
  }
  close(fd);
  // Only a file that still had bytes at limit + 1 gets here, so the message says "at least".
  if (problem.empty() && data.size() > limit)
    problem = path + ": at least " + Hex(limit + 1) + " bytes, larger than its limit " + Hex(limit);
  return problem;
}

std::string ReplaceFile(const std::string &path, const std::vector<uint8_t> &data,
                        const std::string &modeFrom) {
  // The temporary file sits in the same folder as the target, so the final rename moves no data
  // between folders.
  const std::string temp = path + ".varnok-pack.tmp";
  // A leftover temporary file, or a link planted under its name, goes first;
  // the new one is created afresh and never through a link.
  unlink(temp.c_str());
  // O_EXCL makes creation fail if the name reappeared after the unlink, instead of writing into
  // whatever took it.
  const int fd = open(temp.c_str(), O_WRONLY | O_BINARY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return temp + ": cannot create (" + std::strerror(errno) + ")";
  std::string problem;
  for (size_t done = 0; problem.empty() && done < data.size();) {
    // Writes in pieces of at most 1 MiB; a short write advances done by what was written and the
    // loop asks again for the rest.
    const ssize_t put = write(fd, data.data() + done, static_cast<unsigned>(std::min<size_t>(data.size() - done, 1 << 20)));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) problem = temp + ": write error (" + std::strerror(errno) + ")";
    else done += static_cast<size_t>(put);
  }
  // close can report a delayed write failure, so its result counts, but only when no earlier
  // problem is recorded, keeping the first error.
  if (close(fd) != 0 && problem.empty()) problem = temp + ": write error (" + std::strerror(errno) + ")";
  std::error_code error;
  // Permissions are copied before the rename, so the file never appears at path with its creation
  // mode; a failure lands in error and stops the rename.
  if (problem.empty() && !modeFrom.empty()) fs::permissions(temp, fs::status(modeFrom).permissions(), error);
  if (problem.empty() && !error) fs::rename(temp, path, error);
  if (problem.empty() && error) problem = path + ": cannot replace (" + error.message() + ")";
  // On any failure the temporary file is removed and path is left as it was.
  if (!problem.empty()) unlink(temp.c_str());
  return problem;
}

std::string LocateProgramBlock(const std::vector<uint8_t> &program, size_t &blockOffset) {
  std::vector<size_t> found = FindMarker(program);
  if (found.size() != 1)
    return "package marker found " + std::to_string(found.size()) +
           " times in the program: must be exactly once";
  // blockOffset is the first byte after the marker; the marker lies wholly inside the program, so
  // the subtraction below cannot wrap.
  blockOffset = found[0] + PackageMarker().size();
  if (program.size() - blockOffset < kBlockSize)
    return "package block after the marker: the program ends before its " +
           std::to_string(kBlockSize) + " bytes";
  // Safe to index because the whole block, kBlockSize bytes, was just shown to lie inside the
  // program.
  const uint8_t *signature = &program[blockOffset + kPackageSignatureOffset];
  if (std::memcmp(signature, kPackageSignatureText, kPackageSignatureSize) != 0)
    return "PackageSignature of the block after the marker: not found, the bytes there are no package";
  return "";
}

std::string PatchProgram(const std::string &programPath, const std::vector<uint8_t> &block) {
  if (block.size() != kBlockSize)
    return "block: " + std::to_string(block.size()) + " bytes, must be " +
           std::to_string(kBlockSize);
  std::string problem = CheckPackage(block.data());
  if (!problem.empty()) return problem;
  // A marker inside the new block would leave the patched program with two, and every later
  // LocateProgramBlock would refuse it.
  if (!FindMarker(block).empty())
    return "block: holds the package marker, the program would carry it twice";
  problem = CheckImageDigest(block.data(), ImageSha256);
  if (!problem.empty()) return "block: " + problem;

  // A program named through a link is patched where the link points; the
  // link stays as it is.
  std::error_code error;
  // Without canonical, ReplaceFile would rename over a link itself instead of over the file it
  // points to.
  const std::string target = fs::canonical(programPath, error).string();
  if (error) return programPath + ": cannot open (" + error.message() + ")";
  std::vector<uint8_t> program;
  problem = ReadRegularFile(target, kProgramLimit, program);
  if (!problem.empty()) return problem;
  size_t offset = 0;
  problem = LocateProgramBlock(program, offset);
  if (!problem.empty()) return programPath + ": " + problem;
  std::copy(block.begin(), block.end(), program.begin() + static_cast<std::ptrdiff_t>(offset));
  // The copied block can join bytes just before or after it into a new marker though neither holds
  // one alone; this runs on the copy in memory, so nothing is written yet.
  if (FindMarker(program).size() != 1)
    return programPath + ": the new block would form a second package marker with the bytes around it";
  // Passing target as modeFrom keeps the program's own permissions, such as its executable bits.
  return ReplaceFile(target, program, target);
}
