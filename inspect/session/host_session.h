// A module loaded and bound through the development host, as the host would:
// listing what it tells the host, and checking that it keeps its contract.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "inspect/module_file/catalogue_file.h"
#include "inspect/module_file/module_file.h"
#include "scenarios/checks.h"

namespace inspect {

// A module claiming more codecs than this is not believed.
inline constexpr std::uint32_t kMaxCodecs = 4096;
// The byte a format record's buffer is filled with before the module writes.
inline constexpr std::uint8_t kUnwritten = 0xAA;

struct FlavorRow {
  std::uint32_t position = 0;
  brisa::Result infoResult = 0;  // of GetCodecInfo
  brisa::Result nameResult = 0;  // of GetName
  std::u16string name;
  brisa::Result recordResult = 0;  // of GetFormatRecord
  std::uint32_t recordSize = 0;    // the size it reports
  std::vector<std::uint8_t> record;  // the buffer of the size it reports, as it left it
  std::string codec;
  std::uint32_t number = 0;
  float kbps = 0;
  bool hasRecord = false;  // codec, number and kbps were read
};

struct Listing {
  std::uint32_t language = 0;
  brisa::Result entryResult = 0;
  std::vector<std::u16string> mediaTypes;
  std::uint32_t codecCount = 0;
  std::vector<FlavorRow> flavors;
  // The string table the iterator opened, as the string file served it.
  std::optional<devhost::OpenedTable> stringTable;
};

// One check's result (scenarios/checks.h).
using scenarios::Check;

// Told of each check as it starts and as it ends, so that results go out as
// they come (and, in a child process, the parent knows which check died).
class CheckReporter {
 public:
  virtual ~CheckReporter() = default;
  virtual void Running(const std::string& name) = 0;
  virtual void Done(Check check) = 0;
  // Problems the development host found in the string files.
  virtual void Diagnostics(const std::vector<std::string>&) {}
};

class HostSession {
 public:
  // Null with `error` set when the module cannot be loaded or has no entry
  // point. `folder` is what the host names as the plug-in folder.
  static std::unique_ptr<HostSession> Open(const std::filesystem::path& module, std::u16string folder,
                                           std::string* error);

  // Makes an iterator for the language, asks it for everything, and releases
  // all it handed out.
  Listing List(std::uint32_t language);

  // The contract checks. Ends with unloading the module, so it is the last
  // thing a session does.
  // Without a catalogue the flavors get the checks that hold for any module.
  void Validate(const ModuleFile& file, std::uint32_t language, const ExpectedCatalogue* catalogue,
                CheckReporter& reporter);

  // Problems the development host found in the string files it read.
  std::vector<std::string> stringFileDiagnostics() const { return host_.stringFileDiagnostics(); }

 private:
  HostSession() = default;

  devhost::DevHost host_;
  std::unique_ptr<devhost::LoadedModule> module_;
};

}  // namespace inspect
