// The bounds-checked reader every file reader of binimage/ is built on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binimage/binimage.h"

namespace binimage {

// A reader's answer for a file it refuses: nothing, with why in `*error`.
template <class T>
std::optional<T> Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return std::nullopt;
}

// Bounds-checked little-endian reads over the file. A failed read sets `ok`
// to false and answers 0, so a parser can read a whole structure and test
// once.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

  bool Has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }

  template <class T>
  T Read(std::uint64_t offset) {
    if (!Has(offset, sizeof(T))) {
      ok = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
    }
    return static_cast<T>(value);
  }

  // A NUL-terminated string starting at `offset`, at most `limit` bytes.
  std::string String(std::uint64_t offset, std::size_t limit = 4096) {
    std::string s;
    for (std::uint64_t i = offset;; ++i) {
      if (i >= bytes_.size() || s.size() >= limit) {
        ok = false;
        return {};
      }
      if (bytes_[i] == 0) return s;
      s.push_back(static_cast<char>(bytes_[i]));
    }
  }

  Bytes Slice(std::uint64_t offset, std::uint64_t size) {
    if (!Has(offset, size)) {
      ok = false;
      return {};
    }
    return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }

  bool ok = true;

 private:
  const Bytes& bytes_;
};

// The file offset of an RVA in a PE file, by its section headers (any type
// with virtualAddress, virtualSize, rawOffset and rawSize); nullopt where no
// section holds it in the file.
template <class Section>
std::optional<std::uint64_t> FileOffsetOfRva(const std::vector<Section>& sections, std::uint32_t rva) {
  for (const Section& s : sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize) &&
        rva - s.virtualAddress < s.rawSize) {
      return static_cast<std::uint64_t>(s.rawOffset) + (rva - s.virtualAddress);
    }
  }
  return std::nullopt;
}

}  // namespace binimage
