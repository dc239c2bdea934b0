// What the host gives the module: its objects (virtual operations at fixed
// slots) and its suites (plain function tables reached through AcquireService).
// Only the slots the module calls have meaning here; the others keep the
// numbering and belong to the host.
//
// Threads: a tag [on which threads the module calls the slot; which of its
// locks it may hold then] says what the module takes for granted. "Any
// thread" means any thread the host calls the module on, several at once; a
// slot called under one of the module's locks must not wait for another
// thread that takes that lock (the lock is re-entrant on the calling thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi.h"
#include "host/guid.h"
#include "host/result.h"

namespace brisa {

// Service names passed to AcquireService and ReleaseService.
inline constexpr const char* kMemoryServiceName = "Qalm Memory Service";
inline constexpr const char* kHostServiceName = "Qalm Host Service";
inline constexpr const char* kStringResourceServiceName = "Qalm String Resource Service";
inline constexpr const char* kErrorManagerServiceName = "Qalm Error Manager Service";

// Slots 0 to 2 of every host object. The module calls AddRef and Release
// [any thread; also under the lock of the object that keeps the reference].
class HostObject {
 public:
  /* 0 */ virtual Result QueryInterface(const Guid* id, void** object) = 0;
  /* 1 */ virtual std::uint32_t AddRef() = 0;
  /* 2 */ virtual std::uint32_t Release() = 0;

 protected:
  ~HostObject() = default;
};

class HostServiceProvider : public HostObject {
 public:
  // Writes the service (a suite's table, or an object with one reference for
  // the caller) into *slot. `reserved` is always 0.
  // [any thread; also under an iterator's or a codec info's lock]
  /* 3 */ virtual Result AcquireService(const char* name, std::uint32_t reserved, void** slot) = 0;
  // Gives a service back; the caller clears its own slot afterwards.
  // [any thread; also under an iterator's lock]
  /* 4 */ virtual Result ReleaseService(const char* name, std::uint32_t reserved, void** slot) = 0;

 protected:
  ~HostServiceProvider() = default;
};

// A suite's slot n stands n function pointers into its table.
inline constexpr std::size_t kSuiteSlot = sizeof(void (*)());

// "Qalm Memory Service".
struct MemorySuite {
  // A block of `size` bytes, or null. `flags` is always 0.
  // [any thread; also under any object's lock]
  /* 0 */ void*(QCA_CDECL* Allocate)(std::uint32_t size, std::uint32_t flags);
  // [any thread; also under any object's lock]
  /* 1 */ void(QCA_CDECL* Free)(void* block);
};
static_assert(offsetof(MemorySuite, Allocate) == 0 * kSuiteSlot && offsetof(MemorySuite, Free) == 1 * kSuiteSlot);

// "Qalm Host Service", held only while an iterator is made.
struct HostInfoSuite {
  /* 0-4 */ void* hostSlots0to4[5];
  // Null buffer: writes the folder path's length in wide characters. A buffer
  // with room for length + 1: writes the NUL-terminated path, which ends in a
  // separator. [the thread making an iterator; under its lock]
  /* 5 */ Result(QCA_CDECL* GetFolderPath)(char16_t* buffer, std::uint32_t* length);
  /* 6-8 */ void* hostSlots6to8[3];
  // Writes the user's language, a number of catalogue/languages.h (any other is
  // English). `other` is written too but not used.
  // [the thread making an iterator; under its lock]
  /* 9 */ Result(QCA_CDECL* GetLanguage)(std::uint32_t* language, std::uint32_t* other);
};
static_assert(offsetof(HostInfoSuite, GetFolderPath) == 5 * kSuiteSlot &&
              offsetof(HostInfoSuite, GetLanguage) == 9 * kSuiteSlot);

// One string table handed out by OpenStringTable; texts are narrow, in the
// system's ANSI code page, owned by the table and valid while it lives. An
// iterator and all its codec infos share one table.
class StringTable {
 public:
  // Code 0 and the id when `text` is in the table.
  // [any thread, several at once on one table; no lock]
  /* 0 */ virtual Result FindStringId(const char* text, std::uint32_t* id) = 0;
  // [the thread making an iterator; under its lock]
  /* 1 */ virtual const char* GetString(std::uint32_t id) = 0;
  // [any thread; under the lock of the codec info that keeps it]
  /* 2 */ virtual std::uint32_t RetainTable() = 0;
  // [any thread; under the lock of the codec info or iterator that keeps it]
  /* 3 */ virtual std::uint32_t ReleaseTable() = 0;

 protected:
  ~StringTable() = default;
};

// "Qalm String Resource Service".
struct StringResourceSuite {
  // A table with one reference for the caller. `defaults` is an array of
  // pointer-sized entries ended by an entry with all bits set: the default
  // text of string id i is entry i. `path` names the localized string file.
  // [the thread making an iterator; under its lock]
  /* 0 */ StringTable*(QCA_CDECL* OpenStringTable)(const char* tableName, std::uint32_t resourceId,
                                                   const char* const* defaults, const char* path);
};
static_assert(offsetof(StringResourceSuite, OpenStringTable) == 0 * kSuiteSlot);

// "Qalm Error Manager Service": an object, given back with its own Release.
class ErrorManager : public HostObject {
 public:
  /* 3 */ virtual Result Operation3(Opaque value) = 0;
  // `source` is wide text; `reserved` is always 0.
  // [any thread; also under the reporting codec info's lock]
  /* 4 */ virtual Result ReportError(Result code, std::uint32_t severity, const char16_t* source,
                                     Opaque reserved) = 0;

 protected:
  ~ErrorManager() = default;
};

// The host's items in an item collection, as far as the collection uses
// them. Slot 4 is the host's and never called. AddRef and Release too are
// called [any thread; under the collection's lock].
class ICollectionItem : public HostObject {
 public:
  // Null buffer: writes the name's size, NUL included, through `length`.
  // A buffer of that size: writes the NUL-terminated wide name. 0 on success.
  // [any thread; under the collection's lock]
  /* 3 */ virtual Result GetItemName(char16_t* buffer, std::uint32_t* length) = 0;
  /* 4 */ virtual Result Operation4(Opaque value) = 0;
  // [any thread; under the collection's lock]
  /* 5 */ virtual Result GetItemId(std::uint32_t* id) = 0;

 protected:
  ~ICollectionItem() = default;
};

// Opaque to the module, which only keeps references on it.
class HostContext : public HostObject {
 protected:
  ~HostContext() = default;
};

}  // namespace brisa
