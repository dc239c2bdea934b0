/*
 * Loads the flavor names once, in the constructor, and afterwards hands out codec infos by
 * position. The constructor takes its two references and runs Load, which gets a path from
 * StringFilePath, opens the string table through the provider's suite and lets ReadNames collect
 * one text pointer per flavor. A step that cannot go on leaves codecCount at 0, and GetCodecInfo
 * then refuses every index. GiveBack undoes the loading, both for the destructor and for a
 * constructor that raises.
 */
#include "codec/codec_iterator.h"

#include "base/held.h"
#include "base/host_exception.h"
#include "base/text_conversion.h"
#include "catalogue/flavor_catalogue.h"
#include "catalogue/languages.h"
#include "codec/codec_info.h"
#include "codec/catalogue_instance.h"
#include "interfaces/descriptor_layout.h"

namespace brisa {

namespace {

constexpr char kBaseFileName[] = "BrisACodec";
constexpr std::uint32_t kBaseFileNameLength = sizeof(kBaseFileName) - 1;
// Room behind the base name for the language suffix and the NUL.
constexpr std::uint32_t kSuffixRoom = 100;
// Strictly less, so that the NUL still fits behind the longest suffix.
static_assert(LongestSuffix() < kSuffixRoom);

constexpr char kStringTableName[] = "RealMedia Audio Codec";
constexpr std::uint32_t kStringResourceId = descriptor::kResourceId;

char* Append(char* end, const char* text) {
  while (*text) *end++ = *text++;
  return end;
}

}  // namespace

// The members start as null, not as the arguments, so that GiveBack releases just the references
// really taken if a step raises. The clean-up is needed here because no destructor runs for an
// object whose constructor did not finish.
CodecIterator::CodecIterator(HostServiceProvider* provider, HostContext* hostContext)
    : provider(nullptr), hostContext(nullptr) {
  ObjectLockGuard hold(lock);
  CleanUpIfRaised(
      [&] {
        KeepReference(this->provider, provider);
        KeepReference(this->hostContext, hostContext);
        AddRef();
        Load();
      },
      [&] { GiveBack(); });
}

CodecIterator::~CodecIterator() noexcept(false) {
  ObjectLockGuard hold(lock);
  GiveBack();
}

// In this order: the names, the host context, the table, the string-resource
// suite, the provider.
void CodecIterator::GiveBack() {
  // With the count at 0 no index reaches the names, which point into the table released below.
  codecCount = 0;
  ReleaseHeld(hostContext);
  ReleaseHeld(stringTable);
  if (provider) {
    // The suite goes back through the provider, so this must come before the provider's own
    // release. The member is cleared first and a local copy handed over.
    if (StringResourceSuite* held = stringSuite) {
      stringSuite = nullptr;
      provider->ReleaseService(kStringResourceServiceName, 0, reinterpret_cast<void**>(&held));
    }
    ReleaseHeld(provider);
  }
  FreeHeld(names);
}

void CodecIterator::Load() {
  if (!provider) return;
  char* path = StringFilePath();
  if (!path) return;
  CleanUpIfRaised(
      [&] {
        provider->AcquireService(kStringResourceServiceName, 0, reinterpret_cast<void**>(&stringSuite));
        if (stringSuite) {
          stringTable = stringSuite->OpenStringTable(kStringTableName, kStringResourceId, DefaultStringList, path);
        }
      },
      [&] { FreeHeld(path); });
  FreeHeld(path);
  if (stringTable) ReadNames();
}

// Asks the host for the folder in two calls, first the length and then the text, and gives the
// host service back before it builds the narrow path.
char* CodecIterator::StringFilePath() {
  HostInfoSuite* hostInfo = nullptr;
  char16_t* folder = nullptr;
  char* path = nullptr;
  return CleanUpIfRaised(
      [&]() -> char* {
        provider->AcquireService(kHostServiceName, 0, reinterpret_cast<void**>(&hostInfo));
        if (!hostInfo) return nullptr;

        std::uint32_t length = 0;
        hostInfo->GetFolderPath(nullptr, &length);
        // Kept apart from `length`, which the second call may overwrite, because the terminator is
        // placed at this position. A length of 20 asks for 21 wide characters, 42 bytes.
        const std::uint32_t capacity = length;  // wide characters before the NUL
        // A length whose buffer size would not fit in 32 bits counts as none.
        const std::uint32_t folderSize = capacity ? BlockSize(std::uint64_t{capacity} + 1, sizeof(char16_t)) : 0;
        if (folderSize != 0) {
          // A host exception here ends only this step, as below.
          CaughtHostException([&] {
            folder = static_cast<char16_t*>(ModuleAllocate(folderSize));
            if (folder) hostInfo->GetFolderPath(folder, &length);
          });
        }
        if (folder) {
          // The host may have written no terminator (or raised before it did).
          folder[capacity] = u'\0';
        }
        std::uint32_t language = 0;
        std::uint32_t other = 0;
        if (folder) hostInfo->GetLanguage(&language, &other);

        // Cleared before the call: if ReleaseService raises, the clean-up below finds null and
        // does not give the service back a second time.
        HostInfoSuite* held = hostInfo;
        hostInfo = nullptr;
        provider->ReleaseService(kHostServiceName, 0, reinterpret_cast<void**>(&held));
        if (!folder) return nullptr;

        std::uint32_t narrowLength = 0;
        WideToNarrow(folder, nullptr, &narrowLength);
        // A narrow length of 20 gives 10 + 20 + 100 = 130 bytes.
        const std::uint32_t pathSize = kBaseFileNameLength + narrowLength + kSuffixRoom;
        // Without a path (no block, or an exception) loading stops here.
        CaughtHostException([&] {
          path = static_cast<char*>(ModuleAllocate(pathSize));
          if (path) {
            // The zeros matter twice: the search for the end below stops even if the conversion
            // wrote no NUL, and Append, which writes none, leaves a terminated path.
            for (std::uint32_t i = 0; i < pathSize; ++i) path[i] = '\0';
            WideToNarrow(folder, path, &narrowLength);
          }
        });
        FreeHeld(folder);
        if (!path) return nullptr;

        char* end = path;
        while (*end) ++end;
        Append(Append(end, kBaseFileName), LanguageOf(language).suffix);
        return path;
      },
      [&] {
        FreeHeld(folder);
        FreeHeld(path);
        if (HostInfoSuite* held = hostInfo) {
          hostInfo = nullptr;
          provider->ReleaseService(kHostServiceName, 0, reinterpret_cast<void**>(&held));
        }
      });
}

void CodecIterator::ReadNames() {
  names = static_cast<const char**>(ModuleAllocate(FlavorCount * sizeof(const char*)));
  if (!names) return;
  // String ids start at 1 and positions at 0, so id 1 lands in names[0] and id 47 in names[46].
  for (std::uint32_t id = 1; id <= FlavorCount; ++id) names[id - 1] = stringTable->GetString(id);
  // Set last: if GetString raises halfway, the count is still 0 and GiveBack frees the block.
  codecCount = FlavorCount;
}

Result CodecIterator::GetMediaTypeCount(std::uint32_t* count) {
  if (!count) return ResultInvalidPointer;
  *count = 1;
  return ResultOk;
}

// `length` is written, not read as a capacity: a caller asks with a null buffer first, then brings
// room for that many characters.
Result CodecIterator::GetMediaTypeName(std::uint32_t index, char16_t* buffer,
                                       std::uint32_t* length) {
  if (!length) return ResultInvalidPointer;
  if (index != 0) return ResultInvalidIndex;
  *length = kMediaTypeNameLength;
  if (buffer) {
    for (std::uint32_t i = 0; i < kMediaTypeNameLength; ++i) buffer[i] = kMediaTypeName[i];
  }
  return ResultOk;
}

Result CodecIterator::Operation5(Opaque) { return ResultOk; }

Result CodecIterator::Operation6(Opaque, Opaque, Opaque) { return ResultOk; }

Result CodecIterator::GetCodecCount(std::uint32_t* count) {
  if (!count) return ResultInvalidPointer;
  *count = codecCount;
  return ResultOk;
}

// Writes `*out` on success alone. The new object arrives with one reference, which passes to the
// caller or is released here when Initialize answers anything but ResultOk; that code is returned
// unchanged.
Result CodecIterator::GetCodecInfo(std::uint32_t index, ICodecInfo** out) {
  if (!out) return ResultInvalidPointer;
  if (index >= codecCount) return ResultInvalidIndex;
  CodecInfo* info = nullptr;
  if (CaughtHostException(
          [&] { info = CreateObject<CodecInfo>(provider, hostContext, names[index], stringTable, index); })) {
    return ResultFailure;
  }
  if (!info) return ResultFailure;
  // Not guarded: an exception from Initialize passes on to the caller, and
  // takes the codec info down on its way, which the host never received.
  const Result initialized = CleanUpIfRaised([&] { return info->Initialize(); }, [&] { info->Release(); });
  if (initialized != ResultOk) {
    info->Release();
    return initialized;
  }
  *out = info;
  return ResultOk;
}

}  // namespace brisa
