// What qca-inspect shows of a module file before any of its code runs (the
// descriptor, the version resource), the module opened for a mode, and the
// JSON document every module mode writes: these keys first, the mode's after.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inspect/command_line/command_line.h"
#include "inspect/output/json_output.h"
#include "inspect/module_file/module_file.h"
#include "inspect/output/text_format.h"

namespace inspect {

// The module file read, its descriptor naming an entry point, and of this
// leg. Nullopt, with a message on `err`, when it is not; a module of the
// other leg is shown (on `out`) with how to load it. Runs none of its code.
std::optional<ModuleFile> OpenModule(const Options& o, std::ostream& out, std::ostream& err, const Painter& paint);

// The descriptor and the version resource as text.
void PrintModuleFile(std::ostream& out, const Painter& paint, const std::string& module, const ModuleFile& file);

// {"schema_version", "module", "descriptor", "version_resource"}: the start
// of every module mode's document.
Json ModuleDocument(const std::string& module, const ModuleFile& file);

// How a module mode that ran the module's code ends: the string files'
// diagnostics as warnings on `err`, then under --json the document with the
// mode's keys. Returns `exitCode`.
int FinishModuleMode(const Options& o, const ModuleFile& file, const std::vector<std::string>& diagnostics,
                     const Json& modeJson, int exitCode, std::ostream& out, std::ostream& err);

// The plug-in folder the host names, as the user wrote it: --folder, or the
// module's (absolute only when the module was named by its file name alone;
// under Wine a Unix path stays one).
std::string FolderShown(const Options& o);

// The plug-in folder the host names, as it names it.
std::u16string HostFolder(const Options& o);

}  // namespace inspect
