// Library files made up of their headers alone, as a loader sees them first:
// enough to tell their format and width, never enough to load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace crafted {

inline void Put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

inline void Put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// "MZ", e_lfanew at 0x3C, "PE\0\0" and the file header at e_lfanew; 0x200 bytes
// unless the headers need more.
inline std::string Pe(uint16_t machine, uint32_t lfanew = 0x80) {
  std::string bytes(0x200, '\0');
  if (lfanew + 24 > bytes.size()) bytes.resize(lfanew + 24);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  Put32(bytes, 0x3C, lfanew);
  bytes.replace(lfanew, 4, std::string("PE\0\0", 4));
  Put16(bytes, lfanew + 4, machine);
  return bytes;
}

// e_ident (class, data 1 = little-endian, version 1), e_type 3 (shared
// object), e_machine, e_version 1; zeros up to 0x100 bytes.
inline std::string Elf(uint8_t elfClass, uint16_t machine, uint8_t data = 1) {
  std::string bytes(0x100, '\0');
  bytes.replace(0, 4, "\x7F" "ELF");
  bytes[4] = static_cast<char>(elfClass);
  bytes[5] = static_cast<char>(data);
  bytes[6] = 1;
  Put16(bytes, 16, 3);
  Put16(bytes, 18, machine);
  Put32(bytes, 20, 1);
  return bytes;
}

constexpr uint16_t kPeI386 = 0x014C, kPeX8664 = 0x8664;
constexpr uint16_t kEm386 = 3, kEmX8664 = 62;

constexpr int kBuildBits = static_cast<int>(sizeof(void*) * 8);
constexpr int kOtherBits = kBuildBits == 64 ? 32 : 64;

// A layer of the other width, in this host's format.
inline std::string OtherWidthLayer() {
#ifdef _WIN32
  return kOtherBits == 32 ? Pe(kPeI386) : Pe(kPeX8664);
#else
  return kOtherBits == 32 ? Elf(1, kEm386) : Elf(2, kEmX8664);
#endif
}

// A layer of this build's width whose header alone is there.
inline std::string SameWidthHeaderOnly() {
#ifdef _WIN32
  return kBuildBits == 32 ? Pe(kPeI386) : Pe(kPeX8664);
#else
  return kBuildBits == 32 ? Elf(1, kEm386) : Elf(2, kEmX8664);
#endif
}

inline void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace crafted
