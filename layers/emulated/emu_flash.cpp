/*
 * Holds a drive's flash image and a per-byte map of what was written since the last commit, both
 * allocated only when first needed. Read answers with erased bytes until a write or Load allocates
 * the image; Write stores the data and marks the map, AllWritten lets a commit check a range, and
 * ForgetWritten clears the map afterwards. anyWritten_ guards every look at the map, so the map
 * may stay empty until something is marked. SaveTo and operator== treat an unallocated image as
 * all erased.
 */
#include "layers/emulated/emu_flash.h"

#include <algorithm>
#include <cstring>

namespace emu {

namespace {
constexpr uint8_t kErased = 0xFF;
}

// shrink_to_fit asks for the memory back, so a drive erased again after writes can return to
// costing no memory for its image or map.
void Flash::Erase(uint32_t size) {
  size_ = size;
  bytes_.clear();
  bytes_.shrink_to_fit();
  written_.clear();
  written_.shrink_to_fit();
  anyWritten_ = false;
}

void Flash::Allocate() {
  // Only the first call fills the image with erased bytes; later calls keep the contents already
  // there.
  if (bytes_.empty()) bytes_.assign(size_, kErased);
}

void Flash::Read(uint32_t addr, uint32_t len, uint8_t* out) const {
  if (bytes_.empty())
    std::memset(out, kErased, len);
  else
    std::memcpy(out, bytes_.data() + addr, len);
}

void Flash::Write(uint32_t addr, const uint8_t* data, uint32_t len) {
  // Both allocations come first: when one fails, nothing has changed.
  Allocate();
  if (written_.empty()) written_.assign(size_, false);
  std::memcpy(bytes_.data() + addr, data, len);
  MarkWritten(addr, len);
}

void Flash::MarkWritten(uint32_t addr, uint32_t len) {
  if (len == 0) return;
  if (written_.empty()) written_.assign(size_, false);
  std::fill_n(written_.begin() + addr, len, true);
  anyWritten_ = true;
}

bool Flash::AllWritten(uint32_t addr, uint32_t len) const {
  if (len == 0) return true;
  // With nothing marked the map may still be unallocated, so the check returns before reading from
  // it.
  if (!anyWritten_) return false;
  const auto first = written_.begin() + addr;
  return std::all_of(first, first + len, [](bool b) { return b; });
}

void Flash::ForgetWritten() {
  // The fill is skipped when nothing was marked; a map that was allocated stays allocated after
  // clearing.
  if (anyWritten_) std::fill(written_.begin(), written_.end(), false);
  anyWritten_ = false;
}

void Flash::Load(std::vector<uint8_t>&& bytes) { bytes_ = std::move(bytes); }

void Flash::SaveTo(std::ostream& out) const {
  if (!bytes_.empty()) {
    out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(size_));
    return;
  }
  // An unallocated image goes out as erased bytes in 64 KiB chunks, so a 2 MiB flash takes 32
  // writes and never allocates the image.
  const std::vector<char> erased(64 * 1024, static_cast<char>(kErased));
  for (uint32_t left = size_; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(erased.size()));
    out.write(erased.data(), n);
    left -= n;
  }
}

bool Flash::operator==(const Flash& other) const {
  if (size_ != other.size_) return false;
  for (uint32_t i = 0; i < size_; i++) {
    if (IsWritten(i) != other.IsWritten(i)) return false;
    // An allocated image that still holds only erased bytes compares equal to one that was never
    // allocated.
    const uint8_t a = bytes_.empty() ? kErased : bytes_[i];
    const uint8_t b = other.bytes_.empty() ? kErased : other.bytes_[i];
    if (a != b) return false;
  }
  return true;
}

}  // namespace emu
