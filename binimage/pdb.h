// What a debugger matches a PDB to an image by, read from the PDB file: the
// GUID of its info stream and the age of its DBI stream (the image's CodeView
// entry carries both). The file is an MSF 7.00 container: fixed-size blocks,
// a stream directory whose blocks a block map lists, each stream a list of
// blocks. Bounded like the rest of binimage/: every block index is checked
// against the file, and only the few blocks that hold the directory and the
// two headers are read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "binimage/binimage.h"

namespace binimage {

// A PDB is read whole; a plug-in's is a few MiB at most.
inline constexpr std::uintmax_t kMaxPdbFileBytes = 256u << 20;

struct PdbIdentity {
  std::array<std::uint8_t, 16> guid{};  // as the CodeView entry stores it
  std::uint32_t age = 0;                // of the info stream (stream 1)
  std::uint32_t dbiAge = 0;             // of the DBI stream (stream 3), which debuggers compare; `age` without one
};

// Nullopt with `error` set when `file` is no MSF 7.00 PDB or its info stream
// carries no GUID.
std::optional<PdbIdentity> ReadPdbIdentity(const Bytes& file, std::string* error);

// "{8-4-4-4-12}" as debuggers print it; and the 32 hex digits of a symbol
// store's folder name (no dashes, upper case, GUID fields in the order
// debuggers print them).
std::string GuidText(const std::array<std::uint8_t, 16>& guid);
std::string GuidStoreDigits(const std::array<std::uint8_t, 16>& guid);

}  // namespace binimage
