#include "tools/pack_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "package/package.h"

namespace fs = std::filesystem;

std::string PackageMarker() { return std::string(3, '[') + "-->"; }

std::vector<size_t> FindMarker(const std::vector<uint8_t> &data) {
  const std::string marker = PackageMarker();
  std::vector<size_t> found;
  auto it = data.begin();
  while ((it = std::search(it, data.end(), marker.begin(), marker.end())) != data.end()) {
    found.push_back(static_cast<size_t>(it - data.begin()));
    ++it;
  }
  return found;
}

std::string ReadWholeFile(const std::string &path, std::vector<uint8_t> &data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot open (" + std::strerror(errno) + ")";
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return path + ": read error";
  return "";
}

std::string ReplaceFile(const std::string &path, const std::vector<uint8_t> &data,
                        const std::string &modeFrom) {
  const std::string temp = path + ".varnok-pack.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return temp + ": cannot create (" + std::strerror(errno) + ")";
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return temp + ": write error";
    }
  }
  std::error_code error;
  if (!modeFrom.empty()) fs::permissions(temp, fs::status(modeFrom).permissions(), error);
  if (!error) fs::rename(temp, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return path + ": cannot replace (" + error.message() + ")";
  }
  return "";
}

std::string LocateProgramBlock(const std::vector<uint8_t> &program, size_t &blockOffset) {
  std::vector<size_t> found = FindMarker(program);
  if (found.size() != 1)
    return "package marker found " + std::to_string(found.size()) +
           " times in the program: must be exactly once";
  blockOffset = found[0] + PackageMarker().size();
  if (program.size() - blockOffset < kBlockSize)
    return "package block after the marker: the program ends before its " +
           std::to_string(kBlockSize) + " bytes";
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
  if (!FindMarker(block).empty())
    return "block: holds the package marker, the program would carry it twice";

  std::vector<uint8_t> program;
  problem = ReadWholeFile(programPath, program);
  if (!problem.empty()) return problem;
  size_t offset = 0;
  problem = LocateProgramBlock(program, offset);
  if (!problem.empty()) return programPath + ": " + problem;
  std::copy(block.begin(), block.end(), program.begin() + static_cast<std::ptrdiff_t>(offset));
  if (FindMarker(program).size() != 1)
    return programPath + ": the new block would form a second package marker with the bytes around it";
  return ReplaceFile(programPath, program, programPath);
}
