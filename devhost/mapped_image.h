// A loaded Windows module as the loader mapped it: its headers and its load
// configuration, read in memory the way the loader and the exception
// dispatcher read them (the stack cookie, the SafeSEH table, Control Flow
// Guard's check pointer and table). The strict host and the tests that play
// the loader's part share it.
//
//   const devhost::MappedImage image = devhost::Mapped(module->handle());
//   if (std::uint32_t* count = image.Field(devhost::kSeHandlerCount)) ...
//
// Windows only.
#pragma once

#if defined(_WIN32)

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace devhost {

// Offsets in IMAGE_LOAD_CONFIG_DIRECTORY32.
inline constexpr std::uint32_t kSecurityCookie = 0x3C;
inline constexpr std::uint32_t kSeHandlerTable = 0x40;
inline constexpr std::uint32_t kSeHandlerCount = 0x44;
inline constexpr std::uint32_t kGuardCfCheckFunctionPointer = 0x48;
inline constexpr std::uint32_t kGuardCfFunctionTable = 0x50;
inline constexpr std::uint32_t kGuardCfFunctionCount = 0x54;
inline constexpr std::uint32_t kGuardFlags = 0x58;

struct MappedImage {
  std::uint8_t* base = nullptr;
  IMAGE_NT_HEADERS32* nt = nullptr;  // null when `base` holds no 32-bit PE image
  // SizeOfImage, kept: Holds and Rva still answer once the module is unloaded.
  std::uint32_t sizeOfImage = 0;
  // The load configuration (null without one), the size data directory 10
  // gives it and its own Size field.
  std::uint32_t* loadConfig = nullptr;
  std::uint32_t directorySize = 0;
  std::uint32_t size = 0;

  // The 32-bit field at `offset` of the load configuration, when both its
  // Size and the directory reach past it, as the loader demands; else null.
  std::uint32_t* Field(std::uint32_t offset) const {
    return loadConfig && offset + 4 <= size && offset + 4 <= directorySize ? loadConfig + offset / 4 : nullptr;
  }
  bool Holds(const void* address) const {
    const auto* at = static_cast<const std::uint8_t*>(address);
    return at >= base && at < base + sizeOfImage;
  }
  std::uint32_t Rva(const void* address) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(address) - base);
  }
};

// `module` is the image's base address, as its HMODULE is.
inline MappedImage Mapped(const void* module) {
  MappedImage image;
  image.base = static_cast<std::uint8_t*>(const_cast<void*>(module));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base);
  if (!image.base || dos->e_magic != IMAGE_DOS_SIGNATURE) return image;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(image.base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return image;
  image.nt = nt;
  image.sizeOfImage = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  if (directory.VirtualAddress) {
    image.loadConfig = reinterpret_cast<std::uint32_t*>(image.base + directory.VirtualAddress);
    image.directorySize = directory.Size;
    image.size = image.loadConfig[0];
  }
  return image;
}

}  // namespace devhost

#endif
