// Fuzz targets for the readers of what users hand the tools: PE and ELF
// module files, the descriptor inside them, string files and PDBs. Each is built
// as its own libFuzzer target (FILE_READER picks the reader); the native
// tests replay seed files through the same functions. A reader may refuse an
// input but must not crash, and libFuzzer's -timeout and -rss_limit_mb
// (tools/fuzz.sh) bound its time and memory per input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "binimage/authenticode.h"
#include "binimage/binimage.h"
#include "binimage/hardening_scan.h"
#include "binimage/pdb.h"
#include "catalogue/flavor_catalogue.h"
#include "codec/catalogue_instance.h"
#include "devhost/string_file.h"
#include "inspect/module_file/module_file.h"
#include "interfaces/descriptor_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const binimage::Bytes bytes(data, data + size);
  std::string error;
#if FILE_READER == 1
  if (auto image = binimage::ReadPe(bytes, &error)) {
    for (const binimage::PeResource& resource : image->resources) binimage::ReadVersionInfo(resource.data, &error);
  }
  binimage::ReadVersionInfo(bytes, &error);
  binimage::PeChecksum(bytes);
  if (auto hardening = binimage::ReadPeHardening(bytes, &error); hardening && hardening->certificates) {
    binimage::ReadSignedDigest(hardening->certificates->signedData, &error);
  }
  binimage::AuthenticodeDigest(bytes, binimage::DigestAlgorithm::Sha1);
#elif FILE_READER == 2
  if (auto image = binimage::ReadElf(bytes, &error)) {
    for (const binimage::ElfSection& section : image->sections) binimage::SectionBytes(bytes, section);
  }
  binimage::ReadElfHardening(bytes, &error);
#elif FILE_READER == 3
  const inspect::Descriptor descriptor = inspect::DecodeDescriptor(bytes);
  for (const char* key : brisa::descriptor::kKeys) {
    descriptor.Code(key);
    descriptor.PascalString(key);
    descriptor.CString(key);
    descriptor.Value(key);
  }
#elif FILE_READER == 4
  devhost::OverlayStringFile(brisa::DefaultStringList, std::string(bytes.begin(), bytes.end()), "fuzz");
#elif FILE_READER == 5
  if (auto pdb = binimage::ReadPdbIdentity(bytes, &error)) {
    binimage::GuidText(pdb->guid);
    binimage::GuidStoreDigits(pdb->guid);
  }
#else
#error "FILE_READER picks the reader: 1 PE, 2 ELF, 3 descriptor, 4 string file, 5 PDB"
#endif
  return 0;
}
