// The Authenticode digest of a PE file and the digest its signature carries,
// for telling whether a signature still covers the file. Nothing here checks
// the certificates or their chain.
#pragma once

#include <optional>
#include <string>

#include "binimage/binimage.h"

namespace binimage {

enum class DigestAlgorithm { Sha1, Sha256, Sha384, Sha512 };

const char* DigestName(DigestAlgorithm algorithm);  // "sha256"

// The digest of `data`: OpenSSL's libcrypto natively, CNG (bcrypt) on Windows.
std::optional<Bytes> Digest(DigestAlgorithm algorithm, const Bytes& data);

// What Authenticode hashes of a PE file: all of it but the checksum field,
// the certificate table's directory entry and the certificate table itself;
// a file without one counts as padded with zeros to a multiple of 8 bytes,
// as it is when signed. Nullopt for a file without PE headers.
std::optional<Bytes> AuthenticodeDigest(const Bytes& file, DigestAlgorithm algorithm);

// The digest a PKCS#7 SignedData of a certificate table (WIN_CERTIFICATE's
// bCertificate) signs, from its SpcIndirectDataContent. Nullopt with `error`
// when the structure is not one.
struct SignedDigest {
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
  Bytes digest;
};
std::optional<SignedDigest> ReadSignedDigest(const Bytes& signedData, std::string* error);

std::string HexOf(const Bytes& bytes);  // lower-case, no separators

}  // namespace binimage
