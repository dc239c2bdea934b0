// One host call as the development host records it: which object's slot was
// called, and the one argument that tells calls of a slot apart.
//
//   host.raiseWhen = [](const HostCall& call) { return call.kind == HostCallKind::MemoryFree; };
//   EXPECT_EQ(host.calls().back(), (HostCall{HostCallKind::ProviderRelease}));
//
// Text(call) renders it as tools print it: "Provider.AcquireService(Qalm
// Host Service)", "StringTable.GetString(3)", "Item(2).Release".
#pragma once

#include <iosfwd>
#include <string>

namespace devhost {

// Every call the development host answers, one per object and slot. The
// comment says what the argument holds; calls without one leave it empty.
enum class HostCallKind {
  ProviderQueryInterface,
  ProviderAddRef,
  ProviderRelease,
  ProviderAcquireService,  // the service's name, "(null)" for none
  ProviderReleaseService,  // the service's name, "(null)" for none
  HostContextQueryInterface,
  HostContextAddRef,
  HostContextRelease,
  ErrorManagerQueryInterface,
  ErrorManagerAddRef,
  ErrorManagerRelease,
  ErrorManagerOperation3,
  ErrorManagerReportError,
  MemoryAllocate,  // the size asked
  MemoryFree,      // the block's size, "unknown" for a block not handed out
  HostInfoGetFolderPath,  // "buffer", or "null" for the length query
  HostInfoGetLanguage,
  StringResourceOpenStringTable,  // the path, "(null)" for none
  StringTableFindStringId,        // the text, "(null)" for none
  StringTableGetString,           // the string id
  StringTableRetainTable,
  StringTableReleaseTable,
  // A test item's calls (devhost/test_item.h): the item's id.
  ItemQueryInterface,
  ItemAddRef,
  ItemRelease,
  ItemGetItemNameLength,  // GetItemName without a buffer
  ItemGetItemName,        // GetItemName with a buffer
  ItemOperation4,
  ItemGetItemId,
};

struct HostCall {
  HostCallKind kind;
  std::string argument = {};

  bool operator==(const HostCall&) const = default;
};

// The call as text; the one rendering of a call there is.
std::string Text(const HostCall& call);

// Calls that give something back: a Free, a Release of a counted object or
// an item, a string table's ReleaseTable, a ReleaseService.
bool GivesBack(const HostCall& call);

// For GoogleTest: a failing comparison prints the call as text.
void PrintTo(const HostCall& call, std::ostream* out);

}  // namespace devhost
