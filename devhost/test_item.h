// Host items for item collections, with counted references and settable
// behaviour, including ways of misbehaving that a collection must survive.
// Calls are recorded by the active development host as {ItemRelease, "<id>"}
// and so on (devhost/host_call.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "devhost/host_call.h"
#include "interfaces/iitem_collection.h"

namespace devhost {

class TestItem final : public brisa::ICollectionItem {
 public:
  // The unit in which GetItemName reports the name's size.
  enum class SizeUnit { Bytes, WideCharacters };

  TestItem(std::uint32_t id, std::u16string name) : id(id), name(std::move(name)) {}

  brisa::Result QueryInterface(const brisa::Guid* id, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  brisa::Result GetItemName(char16_t* buffer, std::uint32_t* length) override;
  brisa::Result Operation4(brisa::Opaque value) override;
  brisa::Result GetItemId(std::uint32_t* id) override;

  // References others hold, beyond the creator's own.
  std::uint32_t references() const { return refs_.load() - 1; }

  std::uint32_t id;
  std::u16string name;
  SizeUnit unit = SizeUnit::Bytes;
  brisa::Result idAnswer = 0;    // what GetItemId answers
  bool writesId = true;          // false: GetItemId writes nothing
  brisa::Result sizeAnswer = 0;  // what GetItemName answers to a size query
  // When set, the size a size query reports in place of the name's.
  std::optional<std::uint32_t> reportedSize;
  brisa::Result nameAnswer = 0;  // what GetItemName answers when given a buffer
  bool writesName = true;        // false: GetItemName writes no text
  bool terminatesName = true;    // false: the text is written without its NUL
  // Runs inside GetItemId, before it answers; to call back into a collection.
  std::function<void()> onGetItemId;

 private:
  template <class Work>
  auto Recorded(HostCallKind kind, Work&& work);

  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace devhost
