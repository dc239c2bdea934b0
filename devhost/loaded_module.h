// Loads a module the way the host does (LoadLibraryW / dlopen) and finds its
// entry point; unloading runs the module's unload handling.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/host_objects.h"
#include "interfaces/icodec_iterator.h"

namespace devhost {

// The entry point, found by its name, brisa::kEntryPointName.
using QGetCodecIteratorFunction = brisa::Result(QCA_CDECL*)(brisa::ICodecIterator** out,
                                                            brisa::HostServiceProvider* provider,
                                                            brisa::HostContext* hostContext);

class LoadedModule {
 public:
  // Null with `error` set when the file cannot be loaded or has no entry point.
  static std::unique_ptr<LoadedModule> Load(const std::filesystem::path& path, std::string* error);
  ~LoadedModule();  // unloads, when Unload has not

  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  QGetCodecIteratorFunction entry() const { return entry_; }
  // The HMODULE on Windows, dlopen's handle natively; null once unloaded.
  void* handle() const { return handle_; }
  void Unload();

 private:
  LoadedModule(void* handle, QGetCodecIteratorFunction entry) : handle_(handle), entry_(entry) {}

  void* handle_;
  QGetCodecIteratorFunction entry_;
};

// The folder of the running program, with a trailing separator.
std::filesystem::path ProgramFolder();

// The folder as the host hands it to a module: wide text ending in a separator.
std::u16string HostFolderText(const std::filesystem::path& folder);

}  // namespace devhost
