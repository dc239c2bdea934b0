/*
 * Turns a PE or ELF file into a ModuleFile by parsing bytes alone. ReadModuleFile picks the reader
 * from the leading magic bytes, finds the descriptor in a resource or a section, and hands its
 * bytes to DecodeDescriptor. That splits them into properties and collects layout problems as text
 * instead of failing, so a damaged descriptor still yields what could be read. The Descriptor
 * accessors then look properties up by key and interpret their data on demand.
 */
#include "inspect/module_file/module_file.h"

#include "interfaces/descriptor_layout.h"

namespace inspect {

namespace {

namespace layout = brisa::descriptor;

// Little-endian read without a bounds check: the caller must know that at + 4 bytes exist. Bytes
// 02 00 01 00 give 0x00010002. The last byte is widened before its shift so that a set top bit
// does not land in a signed int.
std::uint32_t U32(const binimage::Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A four-character code is stored with its first letter in the most
// significant byte.
std::string CodeText(std::uint32_t code) {
  // For example, 0x6B696E64 becomes "kind"; in the file those bytes stand reversed, as "dnik".
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

}  // namespace

// The first match wins when a key occurs twice. The pointer goes into the properties vector, so it
// holds only while that vector is unchanged.
const DescriptorProperty* Descriptor::Find(const std::string& key) const {
  for (const DescriptorProperty& p : properties) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

std::string Descriptor::Code(const std::string& key) const {
  const DescriptorProperty* p = Find(key);
  return p && p->data.size() >= 4 ? CodeText(U32(p->data, 0)) : "";
}

std::string Descriptor::PascalString(const std::string& key) const {
  const DescriptorProperty* p = Find(key);
  // The first byte counts the characters after it, so a count of 5 needs at least 6 bytes of data;
  // padding beyond them is ignored. A count that overruns the data gives "" as a missing property
  // does.
  if (!p || p->data.empty() || p->data[0] + 1u > p->data.size()) return "";
  return std::string(p->data.begin() + 1, p->data.begin() + 1 + p->data[0]);
}

std::string Descriptor::CString(const std::string& key) const {
  const DescriptorProperty* p = Find(key);
  if (!p) return "";
  std::string text;
  for (std::uint8_t c : p->data) {
    if (c == 0) return text;
    text.push_back(static_cast<char>(c));
  }
  return "";  // no terminator inside the data
}

std::uint32_t Descriptor::Value(const std::string& key) const {
  const DescriptorProperty* p = Find(key);
  // A property shorter than 4 bytes reads as 0, the same as a missing one; a caller that must tell
  // them apart needs Find.
  return p && p->data.size() >= 4 ? U32(p->data, 0) : 0;
}

Descriptor DecodeDescriptor(const binimage::Bytes& bytes) {
  Descriptor d;
  d.bytes = bytes;
  auto problem = [&](std::string what) { d.layoutProblems.push_back(std::move(what)); };
  if (bytes.size() < layout::kHeaderSize) {
    problem("the descriptor has " + std::to_string(bytes.size()) + " bytes, fewer than its " +
            std::to_string(layout::kHeaderSize) + "-byte header");
    // Nothing past this point may run on a short header, as the reads below index up to byte 9.
    return d;
  }
  d.formatVersion = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  d.reserved = U32(bytes, 2);
  d.declaredProperties = U32(bytes, 6);
  if (d.formatVersion != layout::kFormatVersion) {
    problem("format version " + std::to_string(d.formatVersion) + ", not " + std::to_string(layout::kFormatVersion));
  }
  if (d.reserved != 0) problem("the reserved header field is not 0");

  std::size_t at = layout::kHeaderSize;
  constexpr std::size_t kHead = layout::kPropertyHeaderSize;
  // The declared count comes from the file, so the loop is capped at 1024 whatever it claims.
  for (std::uint32_t i = 0; i < d.declaredProperties && i < 1024; ++i) {
    // The offset never passes the end, because each length is checked before it is added; the
    // unsigned subtraction therefore cannot wrap.
    if (bytes.size() - at < kHead) {
      problem("property " + std::to_string(i + 1) + " at " + std::to_string(at) + " runs past the end");
      return d;
    }
    DescriptorProperty p;
    p.offset = static_cast<std::uint32_t>(at);
    p.vendor = CodeText(U32(bytes, at));
    p.key = CodeText(U32(bytes, at + 4));
    p.id = U32(bytes, at + 8);
    const std::uint32_t length = U32(bytes, at + 12);
    // Compared with what remains rather than by adding to the offset, so a huge length cannot
    // overflow the sum.
    if (length > bytes.size() - at - kHead) {
      problem("the data of \"" + p.key + "\" runs past the end");
      return d;
    }
    // An unpadded length is only reported; the next header is still looked for directly after the
    // data.
    if (length % 4 != 0) problem("the data length of \"" + p.key + "\" is " + std::to_string(length) + ", not a multiple of 4");
    p.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + kHead),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + kHead + length));
    // A property at 10 with 8 data bytes has its data at 26 and the next header at 34.
    at += kHead + length;
    d.properties.push_back(std::move(p));
  }
  if (at != bytes.size()) problem(std::to_string(bytes.size() - at) + " bytes follow the last property");
  return d;
}

std::optional<ModuleFile> ReadModuleFile(const std::filesystem::path& path, std::string* error) {
  std::optional<binimage::Bytes> file = binimage::ReadFileBytes(path, error);
  if (!file) return std::nullopt;
  const auto fail = [&](const std::string& why) {
    if (error) *error = path.string() + ": " + why;
    return std::nullopt;
  };
  if (file->empty()) return fail("empty file");
  const bool looksPe = file->size() >= 2 && (*file)[0] == 'M' && (*file)[1] == 'Z';
  const bool looksElf = file->size() >= 4 && (*file)[0] == 0x7F && (*file)[1] == 'E' && (*file)[2] == 'L' && (*file)[3] == 'F';
  std::string why;
  if (looksPe) {
    auto image = binimage::ReadPe(*file, &why);
    // A message beginning with "truncated" is passed on as it is; other reasons are wrapped to say
    // which format was tried.
    if (!image) return fail(why.rfind("truncated", 0) == 0 ? why : "not a readable PE module (" + why + ")");
    ModuleFile module{ModuleFormat::Pe, {}, {}, std::nullopt};
    // An export without a name is listed by its ordinal, such as "#3".
    for (const auto& e : image->exports) module.exports.push_back(e.name.empty() ? "#" + std::to_string(e.ordinal) : e.name);
    for (const auto& r : image->resources) {
      // Type 16 is the Windows version resource. The first one with id 1 that parses is kept; a
      // failure to parse leaves the version empty and does not reject the module.
      if (r.type == "#16" && r.id == 1 && !module.version) module.version = binimage::ReadVersionInfo(r.data, &why);
    }
    for (const auto& r : image->resources) {
      // Type, id and language must all match, so the same resource in another language does not
      // count as the descriptor.
      if (r.type == layout::kResourceType && r.id == layout::kResourceId && r.language == layout::kResourceLanguage) {
        module.descriptor = DecodeDescriptor(r.data);
        module.bytes = std::move(*file);
        return module;
      }
    }
    return fail(std::string("no descriptor (resource \"") + layout::kResourceType + "\" " +
                std::to_string(layout::kResourceId) + ", language " + std::to_string(layout::kResourceLanguage) + ")");
  }
  if (looksElf) {
    auto image = binimage::ReadElf(*file, &why);
    if (!image) return fail(why.rfind("truncated", 0) == 0 ? why : "not a readable ELF module (" + why + ")");
    const binimage::ElfSection* section = image->FindSection(layout::kElfSection);
    if (!section) return fail(std::string("no descriptor (section ") + layout::kElfSection + ")");
    // The section is read out of the file's bytes, so this has to come before they are moved into
    // the module.
    ModuleFile module{ModuleFormat::Elf, image->exports, DecodeDescriptor(binimage::SectionBytes(*file, *section)),
                      std::nullopt, {}};
    module.bytes = std::move(*file);
    return module;
  }
  return fail("not a module: neither a PE nor an ELF file");
}

}  // namespace inspect
