#include "binimage/pdb.h"

#include <cstdio>
#include <cstring>

#include "binimage/reader.h"

namespace binimage {

namespace {

// The superblock's first 32 bytes; the older format's start, which has no GUID.
constexpr char kMsfMagic[] = "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS\0\0\0";
constexpr char kPdb2Magic[] = "Microsoft C/C++ program database 2.00\r\n";
constexpr std::uint64_t kMagicSize = 32;
static_assert(sizeof kMsfMagic == kMagicSize + 1);

constexpr std::uint32_t kNilStream = 0xFFFFFFFF;
constexpr std::uint32_t kInfoStream = 1, kDbiStream = 3;
constexpr std::uint32_t kInfoVersionWithGuid = 20000404;  // the first version whose header carries the GUID
constexpr std::uint64_t kInfoHeaderSize = 28;             // Version, Signature, Age, GUID
constexpr std::uint64_t kDbiHeaderStart = 12;             // VersionSignature, VersionHeader, Age

bool StartsWith(const Bytes& file, const char* text, std::size_t size) {
  return file.size() >= size && std::memcmp(file.data(), text, size) == 0;
}

// The MSF container: blocks, and the stream directory read in place through
// the block map (every index checked), so a hostile size allocates nothing.
class Msf {
 public:
  Msf(const Bytes& file, std::string* error) : file_(file), r_(file), error_(error) {}

  bool Open() {
    if (!StartsWith(file_, kMsfMagic, kMagicSize)) {
      return Refuse(StartsWith(file_, kPdb2Magic, sizeof kPdb2Magic - 1)
                        ? "a PDB of the old 2.00 format, which carries no GUID"
                        : "not a PDB: no MSF 7.00 header");
    }
    blockSize_ = r_.Read<std::uint32_t>(32);
    blockCount_ = r_.Read<std::uint32_t>(40);
    directoryBytes_ = r_.Read<std::uint32_t>(44);
    const std::uint32_t blockMap = r_.Read<std::uint32_t>(52);
    if (!r_.ok) return Refuse("truncated: the file ends inside its MSF header");
    if (blockSize_ < 512 || blockSize_ > 32768 || (blockSize_ & (blockSize_ - 1)) != 0) {
      return Refuse("bad MSF block size " + std::to_string(blockSize_));
    }
    if (std::uint64_t{blockCount_} * blockSize_ > file_.size()) {
      return Refuse("truncated: " + std::to_string(blockCount_) + " blocks of " + std::to_string(blockSize_) +
                    " bytes, but the file has " + std::to_string(file_.size()) + " bytes");
    }
    // The block map is one block: it lists at most blockSize / 4 blocks of the directory.
    const std::uint64_t directoryBlocks = (std::uint64_t{directoryBytes_} + blockSize_ - 1) / blockSize_;
    if (directoryBytes_ < 4 || directoryBlocks > blockSize_ / 4) {
      return Refuse("bad stream directory size " + std::to_string(directoryBytes_));
    }
    if (blockMap >= blockCount_) return Refuse("the block map lies past the file's blocks");
    blockMapAt_ = std::uint64_t{blockMap} * blockSize_;
    for (std::uint64_t i = 0; i < directoryBlocks; ++i) {
      if (r_.Read<std::uint32_t>(blockMapAt_ + 4 * i) >= blockCount_) {
        return Refuse("a block of the stream directory lies past the file's blocks");
      }
    }
    streamCount_ = DirectoryWord(0);
    if (4 + 4ull * streamCount_ > directoryBytes_) {
      return Refuse("the stream directory lists " + std::to_string(streamCount_) + " streams in " +
                    std::to_string(directoryBytes_) + " bytes");
    }
    return true;
  }

  std::uint32_t StreamCount() const { return streamCount_; }

  std::uint32_t StreamSize(std::uint32_t stream) {
    const std::uint32_t size = DirectoryWord(4 + 4ull * stream);
    return size == kNilStream ? 0 : size;
  }

  // The file offset of the first block of `stream`, which holds its first
  // `bytes` (at most a block); nullopt with the error set when it has fewer
  // or its block lies outside the file.
  std::optional<std::uint64_t> StreamStart(std::uint32_t stream, std::uint64_t bytes, const char* name) {
    if (stream >= streamCount_) return Refused(std::string("no ") + name + " stream");
    const std::uint32_t size = StreamSize(stream);
    const std::string what = std::string("the ") + name + " stream";
    if (size < bytes) return Refused(what + " has " + std::to_string(size) + " bytes, too few for its header");
    // The streams' block lists follow the sizes, one after the other.
    std::uint64_t at = 4 + 4ull * streamCount_;
    for (std::uint32_t s = 0; s < stream; ++s) at += 4 * ((std::uint64_t{StreamSize(s)} + blockSize_ - 1) / blockSize_);
    if (at + 4 > directoryBytes_) return Refused("the stream directory ends before the blocks of " + what);
    const std::uint32_t block = DirectoryWord(at);
    if (block >= blockCount_) return Refused("the first block of " + what + " lies past the file's blocks");
    return std::uint64_t{block} * blockSize_;
  }

  Reader& reader() { return r_; }

 private:
  bool Refuse(const std::string& message) {
    if (error_) *error_ = message;
    return false;
  }
  std::optional<std::uint64_t> Refused(const std::string& message) {
    Refuse(message);
    return std::nullopt;
  }

  // The 32-bit word at `position` of the stream directory, below its size
  // (a multiple of 4, so never across two blocks; Open checked every block).
  std::uint32_t DirectoryWord(std::uint64_t position) {
    const std::uint32_t block = r_.Read<std::uint32_t>(blockMapAt_ + 4 * (position / blockSize_));
    return r_.Read<std::uint32_t>(std::uint64_t{block} * blockSize_ + position % blockSize_);
  }

  const Bytes& file_;
  Reader r_;
  std::string* error_;
  std::uint32_t blockSize_ = 0, blockCount_ = 0, directoryBytes_ = 0, streamCount_ = 0;
  std::uint64_t blockMapAt_ = 0;
};

}  // namespace

std::optional<PdbIdentity> ReadPdbIdentity(const Bytes& file, std::string* error) {
  Msf msf(file, error);
  if (!msf.Open()) return std::nullopt;
  Reader& r = msf.reader();
  const std::optional<std::uint64_t> info = msf.StreamStart(kInfoStream, kInfoHeaderSize, "info");
  if (!info) return std::nullopt;
  const std::uint32_t version = r.Read<std::uint32_t>(*info);
  if (version < kInfoVersionWithGuid) {
    return Fail<PdbIdentity>(error, "the info stream's version " + std::to_string(version) + " carries no GUID");
  }
  PdbIdentity identity;
  identity.age = r.Read<std::uint32_t>(*info + 8);
  for (std::size_t i = 0; i < identity.guid.size(); ++i) identity.guid[i] = r.Read<std::uint8_t>(*info + 12 + i);
  identity.dbiAge = identity.age;
  // Without a DBI stream (a PDB of types alone) the info stream's age stands.
  if (msf.StreamCount() > kDbiStream && msf.StreamSize(kDbiStream) != 0) {
    const std::optional<std::uint64_t> dbi = msf.StreamStart(kDbiStream, kDbiHeaderStart, "DBI");
    if (!dbi) return std::nullopt;
    const std::int32_t signature = static_cast<std::int32_t>(r.Read<std::uint32_t>(*dbi));
    if (signature != -1) {
      return Fail<PdbIdentity>(error, "the DBI stream's header is of an old format (signature " +
                                          std::to_string(signature) + ")");
    }
    identity.dbiAge = r.Read<std::uint32_t>(*dbi + 8);
  }
  if (!r.ok) return Fail<PdbIdentity>(error, "truncated PDB");
  return identity;
}

std::string GuidText(const std::array<std::uint8_t, 16>& guid) {
  const std::string d = GuidStoreDigits(guid);
  return "{" + d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" +
         d.substr(20) + "}";
}

std::string GuidStoreDigits(const std::array<std::uint8_t, 16>& g) {
  // Data1, Data2 and Data3 are little-endian numbers; Data4 is 8 bytes in order.
  char digits[33];
  std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return digits;
}

}  // namespace binimage
