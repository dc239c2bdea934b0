#include "devhost/loaded_module.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace devhost {

#if defined(_WIN32)

namespace {
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                 sizeof buffer, nullptr);
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "error " + std::to_string(code) : text;
}
}  // namespace

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::filesystem::path& path, std::string* error) {
  HMODULE handle = LoadLibraryW(path.wstring().c_str());
  if (!handle) {
    if (error) *error = "cannot load " + path.string() + ": " + LastErrorText();
    return nullptr;
  }
  auto entry = reinterpret_cast<QGetCodecIteratorFunction>(
      reinterpret_cast<void*>(GetProcAddress(handle, brisa::kEntryPointName)));
  if (!entry) {
    if (error) *error = path.string() + " exports no " + brisa::kEntryPointName;
    FreeLibrary(handle);
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle, entry));
}

void LoadedModule::Unload() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
  entry_ = nullptr;
}

std::filesystem::path ProgramFolder() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer).parent_path();
}

#else

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::filesystem::path& path, std::string* error) {
  // A path without a slash would make dlopen search the library path.
  const std::filesystem::path file = path.has_parent_path() ? path : std::filesystem::path(".") / path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = "cannot load " + path.string() + ": " + dlerror();
    return nullptr;
  }
  auto entry = reinterpret_cast<QGetCodecIteratorFunction>(dlsym(handle, brisa::kEntryPointName));
  if (!entry) {
    if (error) *error = path.string() + " exports no " + brisa::kEntryPointName;
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle, entry));
}

void LoadedModule::Unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  entry_ = nullptr;
}

std::filesystem::path ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

#endif

LoadedModule::~LoadedModule() { Unload(); }

std::u16string HostFolderText(const std::filesystem::path& folder) {
  std::u16string text = (folder / "").u16string();
  return text;
}

}  // namespace devhost
