// A drive's flash and the map of the bytes written since the last commit.
// Flash starts erased (every byte 0xFF); its bytes and its map are allocated
// by the first write or load, so a drive that is only listed and asked about
// costs no memory for its 2 MiB.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace emu {

class Flash {
 public:
  // Resizes to `size` bytes, all erased and none written.
  void Erase(uint32_t size);
  uint32_t size() const { return size_; }
  bool InRange(uint32_t addr, uint64_t len) const { return addr + len <= size_; }

  // Ranges must be in range.
  void Read(uint32_t addr, uint32_t len, uint8_t* out) const;
  void Write(uint32_t addr, const uint8_t* data, uint32_t len);  // marks the range written
  void MarkWritten(uint32_t addr, uint32_t len);
  bool AllWritten(uint32_t addr, uint32_t len) const;
  bool AnyWritten() const { return anyWritten_; }
  bool IsWritten(uint32_t i) const { return anyWritten_ && written_[i]; }
  void ForgetWritten();  // after a commit

  // Takes loaded contents of exactly size() bytes; the written map is kept.
  void Load(std::vector<uint8_t>&& bytes);
  void SaveTo(std::ostream& out) const;

  // Same size, contents and written map, whether allocated or not.
  bool operator==(const Flash& other) const;

 private:
  void Allocate();

  uint32_t size_ = 0;
  std::vector<uint8_t> bytes_;  // empty while erased
  std::vector<bool> written_;   // empty while nothing has been written
  bool anyWritten_ = false;
};

}  // namespace emu
