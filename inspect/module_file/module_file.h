// What a module file says about itself, read without running any of it: its
// format, its exports and its descriptor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "binimage/binimage.h"

namespace inspect {

struct DescriptorProperty {
  std::string vendor;  // four-character codes, in reading order
  std::string key;
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  // of the property's header in the descriptor
  binimage::Bytes data;      // padding included
};

struct Descriptor {
  binimage::Bytes bytes;
  std::uint16_t formatVersion = 0;
  std::uint32_t reserved = 0;
  std::uint32_t declaredProperties = 0;
  std::vector<DescriptorProperty> properties;
  // What breaks the layout a host expects; empty for a sound descriptor.
  std::vector<std::string> layoutProblems;

  const DescriptorProperty* Find(const std::string& key) const;
  // The decoded values; empty (or 0) when the property is missing.
  std::string Code(const std::string& key) const;          // a four-character code
  std::string PascalString(const std::string& key) const;  // a length-prefixed string
  std::string CString(const std::string& key) const;       // a NUL-terminated string
  std::uint32_t Value(const std::string& key) const;       // a 32-bit value
};

// The layout a host expects: a 10-byte header, then properties of a 16-byte
// header and data padded to 4 bytes, one after the other, to the end.
Descriptor DecodeDescriptor(const binimage::Bytes& bytes);

enum class ModuleFormat { Pe, Elf };

struct ModuleFile {
  ModuleFormat format;
  std::vector<std::string> exports;
  Descriptor descriptor;
  std::optional<binimage::PeVersionInfo> version;  // a PE module's version resource, id 1
  binimage::Bytes bytes;  // the file as it was read, for whatever else a mode reads of it
};

// Nullopt with `error` set when the file cannot be read, is neither a PE nor
// an ELF file, or carries no descriptor (the PE resource "DSCR" 16010, or the
// ELF section .dscr).
std::optional<ModuleFile> ReadModuleFile(const std::filesystem::path& path, std::string* error);

}  // namespace inspect
