#include "devhost/host_call.h"

#include <iterator>
#include <ostream>

namespace devhost {

namespace {

struct Rendering {
  const char* object;
  const char* slot;
  bool withArgument;
};

// In the order of HostCallKind.
constexpr Rendering kRenderings[] = {
    {"Provider", "QueryInterface", false},
    {"Provider", "AddRef", false},
    {"Provider", "Release", false},
    {"Provider", "AcquireService", true},
    {"Provider", "ReleaseService", true},
    {"HostContext", "QueryInterface", false},
    {"HostContext", "AddRef", false},
    {"HostContext", "Release", false},
    {"ErrorManager", "QueryInterface", false},
    {"ErrorManager", "AddRef", false},
    {"ErrorManager", "Release", false},
    {"ErrorManager", "Operation3", false},
    {"ErrorManager", "ReportError", false},
    {"Memory", "Allocate", true},
    {"Memory", "Free", true},
    {"HostInfo", "GetFolderPath", true},
    {"HostInfo", "GetLanguage", false},
    {"StringResource", "OpenStringTable", true},
    {"StringTable", "FindStringId", true},
    {"StringTable", "GetString", true},
    {"StringTable", "RetainTable", false},
    {"StringTable", "ReleaseTable", false},
    {"Item", "QueryInterface", false},
    {"Item", "AddRef", false},
    {"Item", "Release", false},
    {"Item", "GetItemName(null)", false},
    {"Item", "GetItemName(buffer)", false},
    {"Item", "Operation4", false},
    {"Item", "GetItemId", false},
};
static_assert(std::size(kRenderings) == static_cast<std::size_t>(HostCallKind::ItemGetItemId) + 1,
              "one rendering per kind of call");

bool IsItemCall(HostCallKind kind) { return kind >= HostCallKind::ItemQueryInterface; }

}  // namespace

std::string Text(const HostCall& call) {
  const Rendering& r = kRenderings[static_cast<std::size_t>(call.kind)];
  // An item is named by its id: "Item(2).Release".
  if (IsItemCall(call.kind)) return std::string(r.object) + "(" + call.argument + ")." + r.slot;
  std::string text = std::string(r.object) + "." + r.slot;
  if (r.withArgument) text += "(" + call.argument + ")";
  return text;
}

bool GivesBack(const HostCall& call) {
  switch (call.kind) {
    case HostCallKind::MemoryFree:
    case HostCallKind::ProviderRelease:
    case HostCallKind::ProviderReleaseService:
    case HostCallKind::HostContextRelease:
    case HostCallKind::ErrorManagerRelease:
    case HostCallKind::StringTableReleaseTable:
    case HostCallKind::ItemRelease:
      return true;
    default:
      return false;
  }
}

void PrintTo(const HostCall& call, std::ostream* out) { *out << Text(call); }

}  // namespace devhost
