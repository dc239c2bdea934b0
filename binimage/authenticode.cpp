/*
 * Computes two digests that a caller can compare: the one a PE file's bytes yield now and the one
 * stored in a signature blob. AuthenticodeDigest learns from ReadPeLayout where the excluded
 * fields lie, gathers the remaining bytes in one buffer and passes it to Digest. ReadSignedDigest
 * steps down nested DER elements with ReadDer, each confined to its parent's range, and looks the
 * algorithm's identifier up in the table that Algorithms holds. The two share no state and can run
 * in either order, but their results are comparable only for the same algorithm.
 */
#include "binimage/authenticode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "binimage/reader.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace binimage {

namespace {

struct AlgorithmRow {
  DigestAlgorithm algorithm;
  const char* name;
  Bytes oid;  // the DER contents of its OBJECT IDENTIFIER
};

const std::array<AlgorithmRow, 4>& Algorithms() {
  static const std::array<AlgorithmRow, 4> rows{{
      {DigestAlgorithm::Sha1, "sha1", {0x2B, 0x0E, 0x03, 0x02, 0x1A}},
      {DigestAlgorithm::Sha256, "sha256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
      {DigestAlgorithm::Sha384, "sha384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
      {DigestAlgorithm::Sha512, "sha512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
  }};
  return rows;
}

// One DER element inside [at, end): its tag and where its contents lie.
// Only the definite lengths DER allows, of at most four bytes.
struct DerElement {
  std::uint8_t tag = 0;
  std::size_t begin = 0, end = 0;
};

// Decodes the element header at `at`. The result's `end` is where the next sibling starts, which
// is how callers step along a sequence. With the top bit set, the low seven bits of the length
// byte count the length bytes that follow: 30 82 01 0A has two, giving 0x010A = 266 content bytes
// after a 4-byte header. A count of zero would mean an indefinite length and is refused.
std::optional<DerElement> ReadDer(const Bytes& b, std::size_t at, std::size_t end) {
  if (at + 2 > end || end > b.size()) return std::nullopt;
  DerElement e;
  e.tag = b[at];
  std::size_t length = b[at + 1];
  std::size_t header = 2;
  if (length & 0x80) {
    const std::size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || at + 2 + bytes > end) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | b[at + 2 + i];
    header += bytes;
  }
  // The header is known to fit by now, so this subtraction cannot wrap, whereas adding a four-byte
  // length to an offset could on a 32-bit size_t.
  if (length > end - at - header) return std::nullopt;
  e.begin = at + header;
  e.end = e.begin + length;
  return e;
}

constexpr std::uint8_t kSequence = 0x30, kSet = 0x31, kOid = 0x06, kOctetString = 0x04, kInteger = 0x02,
                       kExplicit0 = 0xA0;
const Bytes kSignedDataOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};           // 1.2.840.113549.1.7.2
const Bytes kIndirectDataOid{0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};  // 1.3.6.1.4.1.311.2.1.4

// The sizes are compared first, so std::equal never reads past the element's contents.
bool Is(const Bytes& b, const DerElement& e, const Bytes& contents) {
  return e.end - e.begin == contents.size() && std::equal(contents.begin(), contents.end(), b.begin() + e.begin);
}

}  // namespace

const char* DigestName(DigestAlgorithm algorithm) {
  for (const AlgorithmRow& row : Algorithms()) {
    if (row.algorithm == algorithm) return row.name;
  }
  return "?";
}

std::optional<Bytes> Digest(DigestAlgorithm algorithm, const Bytes& data) {
#if defined(_WIN32)
  const wchar_t* name = algorithm == DigestAlgorithm::Sha1     ? BCRYPT_SHA1_ALGORITHM
                        : algorithm == DigestAlgorithm::Sha256 ? BCRYPT_SHA256_ALGORITHM
                        : algorithm == DigestAlgorithm::Sha384 ? BCRYPT_SHA384_ALGORITHM
                                                               : BCRYPT_SHA512_ALGORITHM;
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, name, nullptr, 0) != 0) return std::nullopt;
  DWORD length = 0, got = 0;
  Bytes digest;
  bool ok = BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got,
                              0) == 0;
  if (ok) {
    digest.resize(length);
    ok = BCryptHash(provider, nullptr, 0, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()),
                    digest.data(), length) == 0;
  }
  // Reached on success and on failure alike: the steps above clear `ok` instead of returning, so
  // the handle is not leaked.
  BCryptCloseAlgorithmProvider(provider, 0);
  if (!ok) return std::nullopt;
  return digest;
#else
  // The lookup goes by name, so the names in Algorithms must stay ones OpenSSL knows.
  const EVP_MD* md = EVP_get_digestbyname(DigestName(algorithm));
  if (!md) return std::nullopt;
  // Sized for the largest digest OpenSSL can write, then cut to the length it reports.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1) return std::nullopt;
  digest.resize(length);
  return digest;
#endif
}

std::optional<Bytes> AuthenticodeDigest(const Bytes& file, DigestAlgorithm algorithm) {
  const std::optional<PeLayout> layout = ReadPeLayout(file, nullptr);
  if (!layout) return std::nullopt;
  const std::optional<std::uint64_t> securityEntry = layout->DirectoryAt(4);
  // An empty range at the end of the file stands for "no certificate table" and is tested again
  // before padding. A zero offset or size, or a range the file does not hold, leaves it in place.
  std::uint64_t tableAt = file.size(), tableEnd = file.size();
  if (securityEntry) {
    Reader r(file);
    const std::uint32_t offset = r.Read<std::uint32_t>(*securityEntry);
    const std::uint32_t size = r.Read<std::uint32_t>(*securityEntry + 4);
    if (r.ok && offset && size && r.Has(offset, size)) {
      // The certificate table's entry holds a file offset, not an RVA as the other directories do,
      // so it is not mapped through the sections.
      tableAt = offset;
      tableEnd = offset + std::uint64_t{size};
    }
  }
  Bytes hashed;
  hashed.reserve(file.size() + 8);
  for (std::uint64_t at = 0; at < file.size(); ++at) {
    const bool checksum = at >= layout->checksumAt && at < layout->checksumAt + 4;
    const bool entry = securityEntry && at >= *securityEntry && at < *securityEntry + 8;
    const bool table = at >= tableAt && at < tableEnd;
    if (!checksum && !entry && !table) hashed.push_back(file[at]);
  }
  // The 12 restores the skipped checksum (4) and directory entry (8), so the rounding applies to
  // the file's size: 1001 bytes leave 989 hashed, and (989 + 19) / 8 * 8 - 12 = 996, which is 1008
  // less those 12. Without a directory entry just 4 bytes were skipped, but the surplus 8 does not
  // disturb rounding to 8.
  if (tableAt == file.size()) hashed.resize((hashed.size() + 12 + 7) / 8 * 8 - 12, 0);  // padded as when signed
  return Digest(algorithm, hashed);
}

std::optional<SignedDigest> ReadSignedDigest(const Bytes& b, std::string* error) {
  const auto fail = [&](const char* what) -> std::optional<SignedDigest> {
    if (error) *error = std::string("not an Authenticode signature: ") + what;
    return std::nullopt;
  };
  // ContentInfo { signedData, [0] SignedData { version, digestAlgorithms,
  //   ContentInfo { SpcIndirectDataContent, [0] { data, DigestInfo } } ... } }
  const auto contentInfo = ReadDer(b, 0, b.size());
  if (!contentInfo || contentInfo->tag != kSequence) return fail("no ContentInfo");
  const auto type = ReadDer(b, contentInfo->begin, contentInfo->end);
  if (!type || type->tag != kOid || !Is(b, *type, kSignedDataOid)) return fail("no SignedData");
  const auto wrapped = ReadDer(b, type->end, contentInfo->end);
  // A missing element or wrong tag yields nullopt here and in the similar steps below, so the one
  // test that follows covers the whole chain.
  const auto signedData = wrapped && wrapped->tag == kExplicit0 ? ReadDer(b, wrapped->begin, wrapped->end) : std::nullopt;
  if (!signedData || signedData->tag != kSequence) return fail("no SignedData");
  const auto version = ReadDer(b, signedData->begin, signedData->end);
  const auto algorithms = version && version->tag == kInteger ? ReadDer(b, version->end, signedData->end) : std::nullopt;
  const auto inner = algorithms && algorithms->tag == kSet ? ReadDer(b, algorithms->end, signedData->end) : std::nullopt;
  if (!inner || inner->tag != kSequence) return fail("no content");
  const auto innerType = ReadDer(b, inner->begin, inner->end);
  if (!innerType || innerType->tag != kOid || !Is(b, *innerType, kIndirectDataOid)) {
    return fail("no SpcIndirectDataContent");
  }
  const auto innerWrapped = ReadDer(b, innerType->end, inner->end);
  const auto indirect =
      innerWrapped && innerWrapped->tag == kExplicit0 ? ReadDer(b, innerWrapped->begin, innerWrapped->end) : std::nullopt;
  if (!indirect || indirect->tag != kSequence) return fail("no SpcIndirectDataContent");
  const auto data = ReadDer(b, indirect->begin, indirect->end);
  const auto digestInfo = data ? ReadDer(b, data->end, indirect->end) : std::nullopt;
  if (!digestInfo || digestInfo->tag != kSequence) return fail("no DigestInfo");
  const auto algorithm = ReadDer(b, digestInfo->begin, digestInfo->end);
  const auto oid = algorithm && algorithm->tag == kSequence ? ReadDer(b, algorithm->begin, algorithm->end) : std::nullopt;
  // Starts at the end of the algorithm's sequence, not of its OID, which steps over any parameters
  // stored after the OID.
  const auto digest = algorithm ? ReadDer(b, algorithm->end, digestInfo->end) : std::nullopt;
  if (!oid || oid->tag != kOid || !digest || digest->tag != kOctetString) return fail("no DigestInfo");
  for (const AlgorithmRow& row : Algorithms()) {
    if (Is(b, *oid, row.oid)) {
      return SignedDigest{row.algorithm, Bytes(b.begin() + static_cast<std::ptrdiff_t>(digest->begin),
                                               b.begin() + static_cast<std::ptrdiff_t>(digest->end))};
    }
  }
  return fail("a digest algorithm other than SHA-1 or SHA-2");
}

// The high nibble goes first, so 0xA5 gives "a5"; the result has two characters per byte and is
// empty for empty input.
std::string HexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

}  // namespace binimage
