// The format record a codec info writes for its flavor (GetFormatRecord,
// slot 19): packed, little-endian, 13 bytes. GetFormatRecord reports a size
// of 18 for it, five more than it writes; the caller's bytes past the
// thirteenth stay as they were.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisa {

#pragma pack(push, 1)
struct FormatRecord {
  char codec[5];               // the four-character code in reading order, and a NUL
  std::uint32_t flavorNumber;  // the flavor's number within its codec
  float kbps;                  // the nominal bitrate, an IEEE single
};
#pragma pack(pop)

static_assert(offsetof(FormatRecord, codec) == 0);
static_assert(offsetof(FormatRecord, flavorNumber) == 5);
static_assert(offsetof(FormatRecord, kbps) == 9);
static_assert(sizeof(FormatRecord) == 13);
static_assert(sizeof(float) == 4);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record's integers are little-endian as they stand");

inline constexpr std::uint32_t kFormatRecordBytesWritten = sizeof(FormatRecord);
inline constexpr std::uint32_t kFormatRecordReportedSize = 18;

}  // namespace brisa
