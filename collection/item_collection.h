// ItemCollection: a circular doubly linked list of host items closed by a
// sentinel node, with a wide name of its own. Every operation holds the
// collection's lock, so the host may read and change it from several threads.
#pragma once

#include <cstdint>

#include "base/ref_counted.h"
#include "host/host_objects.h"
#include "interfaces/iitem_collection.h"

namespace brisa {

// One position of the list. The sentinel's `item` is unused; its `next` is the
// first node and its `prev` the last, both the sentinel itself when empty.
struct ItemNode {
  ItemNode* next;
  ItemNode* prev;
  ICollectionItem* item;  // one reference held through this node
};

class ItemCollection final : public RefCounted<IItemCollection, ItemCollection> {
 public:
  // A new, empty, unnamed collection with one reference for the caller and one
  // taken on `provider` (may be null). Null when no memory is had; an
  // exception from the host passes on with nothing left behind.
  static ItemCollection* Create(HostServiceProvider* provider);

  explicit ItemCollection(HostServiceProvider* provider);

  Result GetCount(std::uint32_t* count) override;
  Result GetItem(std::uint32_t index, ICollectionItem** item) override;
  Result FindById(std::uint32_t id, ICollectionItem** item) override;
  Result FindByName(const char16_t* name, ICollectionItem** item) override;
  Result GetName(char16_t* buffer, std::uint32_t* length) override;

  Result Add(ICollectionItem* item) override;
  Result RemoveById(std::uint32_t id) override;
  Result RemoveAt(std::uint32_t index) override;
  Result InsertAt(std::uint32_t index, ICollectionItem* item) override;
  Result Synchronize() override;
  Result SetName(const char16_t* name) override;
  Result FindByIdWithIndex(std::uint32_t id, ICollectionItem** item, std::uint32_t* index) override;

 private:
  friend RefCounted;
  // An exception from a host object it gives back passes on to the caller of
  // Release, as from any other operation.
  ~ItemCollection() noexcept(false);

  ItemNode* NodeAt(std::uint32_t index) const;
  // Links `item` in before `next` in a new node; false (nothing changed) when
  // no node is had. An exception from the memory suite drops the item's
  // reference before it passes on.
  bool LinkBefore(ItemNode* next, ICollectionItem* item);
  void Unlink(ItemNode* node);
  // Unlinks the node, releases its item and gives the node back.
  void Remove(ItemNode* node);
  // The first node from position 0 whose item's GetItemId writes `id`; null
  // when none does. `answer` gets that call's code, `position` the node's.
  ItemNode* FindNode(std::uint32_t id, Result* answer, std::uint32_t* position) const;
  // FindById's answer, writing the match's position when `position` is given.
  Result HandOutById(std::uint32_t id, ICollectionItem** item, std::uint32_t* position);

  HostServiceProvider* provider = nullptr;
  ItemNode* sentinel = nullptr;
  std::uint32_t count = 0;
  char16_t* collectionName = nullptr;
};

}  // namespace brisa
