#include "devhost/test_item.h"

#include <cstring>

#include "devhost/dev_host.h"

namespace devhost {

// One call, recorded and raising as the active host's own calls do.
template <class Work>
auto TestItem::Recorded(HostCallKind kind, Work&& work) {
  DevHost* host = DevHost::Active();
  if (!host) return work();
  return host->Call([&] { return HostCall{kind, std::to_string(id)}; }, work);
}

brisa::Result TestItem::QueryInterface(const brisa::Guid*, void** object) {
  return Recorded(HostCallKind::ItemQueryInterface, [&] {
    if (object) *object = nullptr;
    return kHostFailure;
  });
}

std::uint32_t TestItem::AddRef() {
  return Recorded(HostCallKind::ItemAddRef, [&] { return ++refs_; });
}

std::uint32_t TestItem::Release() {
  return Recorded(HostCallKind::ItemRelease, [&] {
    if (refs_.load() == 1) {
      if (DevHost* host = DevHost::Active()) host->Violation("Item(" + std::to_string(id) + ") released too often");
    }
    return --refs_;
  });
}

brisa::Result TestItem::GetItemName(char16_t* buffer, std::uint32_t* length) {
  return Recorded(buffer ? HostCallKind::ItemGetItemName : HostCallKind::ItemGetItemNameLength, [&] {
    const auto units = static_cast<std::uint32_t>(name.size() + 1);
    if (!buffer) {
      if (sizeAnswer == 0 && length) *length = reportedSize.value_or(unit == SizeUnit::Bytes ? units * 2 : units);
      return sizeAnswer;
    }
    if (writesName) std::memcpy(buffer, name.c_str(), (terminatesName ? units : units - 1) * sizeof(char16_t));
    return nameAnswer;
  });
}

brisa::Result TestItem::Operation4(brisa::Opaque) {
  return Recorded(HostCallKind::ItemOperation4, [] { return kHostFailure; });
}

brisa::Result TestItem::GetItemId(std::uint32_t* out) {
  return Recorded(HostCallKind::ItemGetItemId, [&] {
    if (onGetItemId) onGetItemId();
    if (writesId && out) *out = id;
    return idAnswer;
  });
}

}  // namespace devhost
