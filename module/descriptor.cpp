// The descriptor by which the host recognises the module without running it,
// built here at compile time in the layout of interfaces/descriptor_layout.h.
// Natively the bytes stand in the ELF section .dscr of BrisACodec.qca; for the
// Windows DLL the build copies this object's .dscr section into the resource
// "DSCR" 16010 (module/resources.rc.in).
#include <cstddef>
#include <cstdint>

#include "interfaces/descriptor_layout.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"

namespace {

using namespace brisa::descriptor;
using brisa::ICodecInfo;
using brisa::kEntryPointName;

constexpr std::size_t kDescriptorSize = kSize;

struct Descriptor {
  std::uint8_t bytes[kDescriptorSize];
};

class Writer {
 public:
  constexpr explicit Writer(Descriptor& d) : d_(d) {}

  constexpr void U16(std::uint32_t v) {
    for (int i = 0; i < 2; ++i) Byte(v >> (8 * i));
  }
  constexpr void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(v >> (8 * i));
  }
  constexpr void Code(const char (&c)[5]) {
    U32(std::uint32_t(std::uint8_t(c[0])) << 24 | std::uint32_t(std::uint8_t(c[1])) << 16 |
        std::uint32_t(std::uint8_t(c[2])) << 8 | std::uint8_t(c[3]));
  }
  constexpr void Byte(std::uint32_t v) { d_.bytes[at_++] = static_cast<std::uint8_t>(v); }

  // A property: its header, then whatever `data` writes, padded to 4.
  template <class Data>
  constexpr void Property(const char (&key)[5], std::uint32_t length, Data data) {
    const std::uint32_t padded = (length + 3) & ~3u;
    Code(kVendor);
    Code(key);
    U32(0);
    U32(padded);
    const std::size_t start = at_;
    data(*this);
    if (at_ - start != length) throw "property data is not the length it says";
    while (at_ - start < padded) Byte(0);
  }

  // A length-prefixed string: one byte of length, the characters, no NUL;
  // N bytes in all. Wide text must be ASCII, one byte a character.
  template <class Char, std::size_t N>
  constexpr void PascalString(const Char (&text)[N]) {
    Byte(N - 1);
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (sizeof(Char) > 1 && std::uint32_t(text[i]) > 0x7F) throw "a descriptor text that is not ASCII";
      Byte(std::uint8_t(text[i]));
    }
  }

  constexpr std::size_t size() const { return at_; }

 private:
  Descriptor& d_;
  std::size_t at_ = 0;
};

constexpr char kCategory[] = "Codec Info qca";

constexpr Descriptor Build() {
  Descriptor d{};
  Writer w(d);
  w.U16(kFormatVersion);
  w.U32(0);
  w.U32(kPropertyCount);
  w.Property(kKeys[0], 4, [](Writer& p) { p.Code(kKindCode); });  // kind
  w.Property(kKeys[1], sizeof kPluginName, [](Writer& p) { p.PascalString(kPluginName); });  // name
  w.Property(kKeys[2], sizeof kCategory, [](Writer& p) { p.PascalString(kCategory); });  // catg
  w.Property(kKeys[3], 4, [](Writer& p) { p.U32(0x00010000); });  // vers
  w.Property(kKeys[4], sizeof kPluginName, [](Writer& p) { p.PascalString(kPluginName); });  // qnNA
  w.Property(kKeys[5], 4, [](Writer& p) { p.U32(16457); });  // qCdI
  w.Property(kKeys[6], ICodecInfo::kFormatFamilyNameLength,
             [](Writer& p) { p.PascalString(ICodecInfo::kFormatFamilyName); });  // qCdF
  w.Property(kKeys[7], sizeof kEntryPointName, [](Writer& p) {  // wx86
    for (char c : kEntryPointName) p.Byte(std::uint8_t(c));  // with its NUL
  });
  if (w.size() != kDescriptorSize) throw "the descriptor is not the size its layout gives";
  return d;
}

}  // namespace

// Kept by `used` although nothing refers to it; the host reads it from the file.
// An alignment of our own keeps GCC from aligning (and so padding) the section
// to 32 bytes, which would show in the resource made from it.
[[gnu::section(".dscr"), gnu::used, gnu::aligned(2)]] constexpr Descriptor kDescriptor = Build();
