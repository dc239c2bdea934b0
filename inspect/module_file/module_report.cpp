/*
 * Presents a module file as text or JSON from its parsed contents and decides whether a mode may
 * go on to load it. OpenModule reads the file, turns away one for the other platform after showing
 * it, and requires an entry point. PrintModuleFile and ModuleDocument render the same descriptor
 * and version data in the two forms, and FinishModuleMode merges a mode's own keys into that
 * document. Results go to `out`, while errors and warnings go to `err`, which keeps the JSON
 * parseable.
 */
#include "inspect/module_file/module_report.h"

#include <filesystem>

#include "devhost/loaded_module.h"
#include "devhost/text.h"

namespace inspect {

namespace {

// "1.0": the major and minor halves of a version value.
std::string DottedVersion(std::uint32_t version) {
  // The minor half is a plain decimal number: 0x0001000A gives "1.10", not "1.1".
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
}

std::string VersionText(std::uint32_t version) { return DottedVersion(version) + " (" + Hex(version) + ")"; }

// Reads the same properties as PrintDescriptor, which needs the matching change when one is added.
// A missing property still writes its key, with "" or 0. The raw version value stands beside the
// dotted text so that scripts can compare numbers.
Json DescriptorJson(const Descriptor& d) {
  return Json{{"kind", d.Code("kind")},
              {"name", d.PascalString("name")},
              {"category", d.PascalString("catg")},
              {"version", DottedVersion(d.Value("vers"))},
              {"version_value", d.Value("vers")},
              {"format_family", d.PascalString("qCdF")},
              {"entry_point", d.CString("wx86")}};
}

void PrintDescriptor(std::ostream& out, const Painter& paint, const std::string& module, const Descriptor& d) {
  const auto line = [&](const char* label, const std::string& value) {
    out << paint.Bold(PadRight(label, 15)) << value << '\n';
  };
  line("Module", module);
  line("Kind", d.Code("kind"));
  line("Name", d.PascalString("name"));
  line("Category", d.PascalString("catg"));
  line("Version", VersionText(d.Value("vers")));
  line("Format family", d.PascalString("qCdF"));
  line("Entry point", d.CString("wx86"));
}

// A PE module's version resource, as Windows shows it in a file's
// properties.
std::string VersionNumber(const std::uint16_t (&parts)[4]) {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
         std::to_string(parts[3]);
}

void PrintVersionResource(std::ostream& out, const Painter& paint, const ModuleFile& file) {
  // The version is optional even in a PE module, so its absence prints nothing, not even the
  // heading.
  if (!file.version) return;
  const binimage::PeVersionInfo& v = *file.version;
  const auto line = [&](const std::string& label, const std::string& value) {
    out << "  " << paint.Bold(PadRight(label, 18)) << value << '\n';
  };
  out << paint.Bold("Version resource") << '\n';
  line("File version", VersionNumber(v.fileVersion));
  line("Product version", VersionNumber(v.productVersion));
  for (const binimage::PeVersionStringTable& table : v.stringTables) {
    // The tables are printed one after the other, so a key found in two of them shows twice.
    for (const auto& [key, text] : table.strings) line(key, text);
  }
  for (std::uint32_t t : v.translations) {
    // Room for "0x", four digits and the terminator; the mask below keeps the number to four
    // digits.
    char language[7];
    std::snprintf(language, sizeof language, "0x%04X", static_cast<unsigned>(t & 0xFFFF));
    // The low half is the language and the high half the code page: 0x04B00409 prints as "0x0409,
    // code page 1200".
    line("Translation", std::string(language) + ", code page " + std::to_string(t >> 16));
  }
}

Json VersionResourceJson(const binimage::PeVersionInfo& v) {
  Json strings = Json::object();
  for (const binimage::PeVersionStringTable& table : v.stringTables) {
    // The tables are merged into one object, so a key in a later table replaces the earlier text,
    // unlike in the printed form.
    for (const auto& [key, text] : table.strings) strings[key] = text;
  }
  Json translations = Json::array();
  for (std::uint32_t t : v.translations) translations.push_back({{"language", t & 0xFFFF}, {"code_page", t >> 16}});
  return Json{{"file_version", VersionNumber(v.fileVersion)},
              {"product_version", VersionNumber(v.productVersion)},
              {"strings", strings},
              {"translations", translations}};
}
// A module of the other leg, which this build cannot load: everything read
// from the file, then how to load it. True when `file` is such a module.
bool ExplainForeignModule(const Options& o, const ModuleFile& file, std::ostream& out, std::ostream& err,
                          const Painter& paint) {
#if defined(_WIN32)
  // The build's own platform decides which format is foreign. Returning false before anything is
  // written lets OpenModule continue with a loadable module.
  if (file.format != ModuleFormat::Elf) return false;
  const std::string how = "a Linux module (ELF), not loaded: that needs the native build of qca-inspect:\n"
                          "  tools/run.sh                    (the module built here)\n"
                          "  build/native/bin/qca-inspect " + o.module + '\n';
#else
  if (file.format != ModuleFormat::Pe) return false;
  // Commands that work from any folder: this program stands in
  // <checkout>/build/native/bin.
  const std::filesystem::path checkout = devhost::ProgramFolder().parent_path().parent_path().parent_path();
  // The paths below are built from the program's own folder, three levels up:
  // /src/build/native/bin leads to /src.
  const std::filesystem::path windows = checkout / "build" / "windows-x86";
  const std::string how = "a Windows module (PE), not loaded: that needs the Windows build of qca-inspect under Wine:\n"
                          "  " + (windows / "wine-run.sh").string() + " " + (windows / "bin" / "qca-inspect.exe").string() +
                          " " + std::filesystem::absolute(o.module).lexically_normal().string() + "\n"
                          "  (" + (checkout / "tools" / "run.sh").string() +
                          " --windows builds it first and inspects the DLL built there)\n";
#endif
  if (o.json) {
    Json document = ModuleDocument(o.module, file);
    // The exports are added here because no mode will run to report on this module.
    document["exports"] = file.exports;
    out << document.dump(2) << '\n';
  } else {
    PrintModuleFile(out, paint, o.module, file);
    out << paint.Bold(PadRight("Exports", 15)) << Listed(file.exports) << '\n';
  }
  // The advice goes to `err` in both forms, so under --json `out` holds the document alone. The
  // text already ends with a newline.
  err << "qca-inspect: " << o.module << ": " << how;
  return true;
}

}  // namespace

std::optional<ModuleFile> OpenModule(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint) {
  std::string error;
  std::optional<ModuleFile> file = ReadModuleFile(o.module, &error);
  if (!file) {
    err << "qca-inspect: " << error << '\n';
    return std::nullopt;
  }
  // Comes before the entry point check, so a foreign module is still shown when its descriptor
  // names none. Nullopt here means the module has been dealt with, not that reading failed.
  if (ExplainForeignModule(o, *file, out, err, paint)) return std::nullopt;
  // An entry point without its terminating NUL also decodes to "" and is refused here. Layout
  // problems alone do not stop a module from being opened.
  if (file->descriptor.CString("wx86").empty()) {
    err << "qca-inspect: " << o.module << ": the descriptor names no entry point\n";
    return std::nullopt;
  }
  return file;
}

std::string FolderShown(const Options& o) {
  if (!o.folder.empty()) return o.folder;
  const std::filesystem::path given = std::filesystem::path(o.module).parent_path();
  // "mods/a.dll" shows "mods", while a bare "a.dll" has no parent path and shows the absolute
  // current folder.
  return given.empty() ? std::filesystem::absolute(o.module).parent_path().string() : given.string();
}

std::u16string HostFolder(const Options& o) {
  // Unlike FolderShown, this makes the module's folder absolute even when a relative one was
  // given; --folder is passed on as written.
  const std::filesystem::path folder = o.folder.empty() ? std::filesystem::absolute(o.module).parent_path()
                                                        : std::filesystem::path(o.folder);
  return devhost::HostFolderText(folder);
}

void PrintModuleFile(std::ostream& out, const Painter& paint, const std::string& module, const ModuleFile& file) {
  PrintDescriptor(out, paint, module, file.descriptor);
  PrintVersionResource(out, paint, file);
}

Json ModuleDocument(const std::string& module, const ModuleFile& file) {
  Json document{{"schema_version", kSchemaVersion}, {"module", module}, {"descriptor", DescriptorJson(file.descriptor)}};
  // The key is left out, not set to null, when there is no version resource, so a reader must test
  // for it.
  if (file.version) document["version_resource"] = VersionResourceJson(*file.version);
  return document;
}

int FinishModuleMode(const Options& o, const ModuleFile& file, const std::vector<std::string>& diagnostics,
                     const Json& modeJson, int exitCode, std::ostream& out, std::ostream& err) {
  for (const std::string& d : diagnostics) err << "qca-inspect: warning: " << d << '\n';
  if (o.json) {
    Json document = ModuleDocument(o.module, file);
    // A mode key equal to one already in the document replaces its value, so modes must not reuse
    // the shared names unless they mean to.
    document.update(modeJson);
    out << document.dump(2) << '\n';
  }
  // The exit code is the mode's own verdict; diagnostics do not change it.
  return exitCode;
}

}  // namespace inspect
