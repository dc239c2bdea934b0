// The descriptor by which the host recognises the module without running it:
// 254 bytes, built here at compile time from the table below. Natively they
// stand in the ELF section .dscr of BrisACodec.qca; for the Windows DLL the
// build copies this object's .dscr section into the resource "DSCR" 16010
// (module/resources.rc.in).
//
// Layout, all little-endian: format version (16 bits) 1, reserved (32) 0,
// number of properties (32); then each property: vendor code, key, property
// id 0, data length (a multiple of 4, padding counted), the data. A
// four-character code is a 32-bit value whose most significant byte is its
// first letter, so its bytes stand reversed in the file.
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kDescriptorSize = 254;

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
    Code("ZRVK");
    Code(key);
    U32(0);
    U32(padded);
    const std::size_t start = at_;
    data(*this);
    if (at_ - start != length) throw "property data is not the length it says";
    while (at_ - start < padded) Byte(0);
  }

  // A length-prefixed string: one byte of length, the characters, no NUL.
  template <std::size_t N>
  constexpr void PascalString(const char (&text)[N]) {
    Byte(N - 1);
    for (std::size_t i = 0; i + 1 < N; ++i) Byte(std::uint8_t(text[i]));
  }

  constexpr std::size_t size() const { return at_; }

 private:
  Descriptor& d_;
  std::size_t at_ = 0;
};

constexpr char kPluginName[] = "QalmarisRealMediaAudioCodec";
constexpr char kCategory[] = "Codec Info qca";
constexpr char kFormatFamily[] = "RealMedia";
constexpr char kEntryPoint[] = "QGetCodecIterator";

constexpr Descriptor Build() {
  Descriptor d{};
  Writer w(d);
  w.U16(1);  // format version
  w.U32(0);
  w.U32(8);  // properties
  w.Property("kind", 4, [](Writer& p) { p.Code("qCdc"); });
  w.Property("name", sizeof kPluginName, [](Writer& p) { p.PascalString(kPluginName); });
  w.Property("catg", sizeof kCategory, [](Writer& p) { p.PascalString(kCategory); });
  w.Property("vers", 4, [](Writer& p) { p.U32(0x00010000); });
  w.Property("qnNA", sizeof kPluginName, [](Writer& p) { p.PascalString(kPluginName); });
  w.Property("qCdI", 4, [](Writer& p) { p.U32(16457); });
  w.Property("qCdF", sizeof kFormatFamily, [](Writer& p) { p.PascalString(kFormatFamily); });
  w.Property("wx86", sizeof kEntryPoint, [](Writer& p) {
    for (char c : kEntryPoint) p.Byte(std::uint8_t(c));  // with its NUL
  });
  if (w.size() != kDescriptorSize) throw "the descriptor is not 254 bytes";
  return d;
}

}  // namespace

// Kept by `used` although nothing refers to it; the host reads it from the file.
// An alignment of our own keeps GCC from aligning (and so padding) the section
// to 32 bytes, which would show in the resource made from it.
[[gnu::section(".dscr"), gnu::used, gnu::aligned(2)]] constexpr Descriptor kDescriptor = Build();
