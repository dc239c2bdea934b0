/*
 * Keeps host items in a ring of nodes closed by a sentinel, so that linking and unlinking need no
 * special case for an empty list or for either end. Public operations take the lock and leave the
 * work to private helpers that expect it to be held. Each node owns one reference on its item; an
 * item handed to a caller gets a further one. Calls into items happen under the lock and may
 * raise, so the helpers settle references and nodes before an exception passes on.
 */
#include "collection/item_collection.h"

#include "base/held.h"
#include "base/host_exception.h"
#include "base/wide_text.h"

namespace brisa {

namespace {
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
}

ItemCollection* ItemCollection::Create(HostServiceProvider* provider) {
  ItemCollection* collection = CreateObject<ItemCollection>(provider);
  if (collection && !collection->sentinel) {
    // Without a sentinel there is no list: the constructor took nothing.
    collection->DestroyingDestructor(1);
    return nullptr;
  }
  return collection;
}

ItemCollection::ItemCollection(HostServiceProvider* provider) {
  // The sentinel comes before the provider reference and the first AddRef, so a failed allocation
  // leaves nothing to undo and Create can tell it by the null member.
  sentinel = static_cast<ItemNode*>(ModuleAllocate(sizeof(ItemNode)));
  if (!sentinel) return;
  sentinel->next = sentinel->prev = sentinel;
  sentinel->item = nullptr;

  ObjectLockGuard hold(lock);
  CleanUpIfRaised([&] { KeepReference(this->provider, provider); }, [&] { FreeHeld(sentinel); });
  AddRef();
}

ItemCollection::~ItemCollection() noexcept(false) {
  if (!sentinel) return;
  {
    ObjectLockGuard hold(lock);
    ReleaseHeld(provider);
    // Items are released while the ring is still whole; the nodes are freed in a second pass. The
    // sentinel goes last because both loops compare against it.
    for (ItemNode* node = sentinel->next; node != sentinel; node = node->next) node->item->Release();
    while (sentinel->next != sentinel) {
      ItemNode* node = sentinel->next;
      Unlink(node);
      ModuleFree(node);
    }
    FreeHeld(collectionName);
  }
  FreeHeld(sentinel);
}

// Needs an index below `count`: index 2 takes two steps from the first node. The walk has no end
// check of its own and would run on through the sentinel.
ItemNode* ItemCollection::NodeAt(std::uint32_t index) const {
  ItemNode* node = sentinel->next;
  for (std::uint32_t i = 0; i < index; ++i) node = node->next;
  return node;
}

bool ItemCollection::LinkBefore(ItemNode* next, ICollectionItem* item) {
  // An exception drops the reference the caller took for the node.
  auto* node = CleanUpIfRaised([&] { return static_cast<ItemNode*>(ModuleAllocate(sizeof(ItemNode))); },
                               [&] { item->Release(); });
  // On false the caller still owns the item's reference and must release it, unlike after an
  // exception.
  if (!node) return false;
  node->item = item;
  node->next = next;
  // Reads the old predecessor before next->prev is overwritten below. With `next` the sentinel
  // this appends; in an empty ring both of the sentinel's links end up at the new node.
  node->prev = next->prev;
  next->prev->next = node;
  next->prev = node;
  ++count;
  return true;
}

// Unlinked first: an item's Release that raises after releasing leaves no
// node behind that would release it again.
void ItemCollection::Remove(ItemNode* node) {
  Unlink(node);
  CleanUpIfRaised([&] { node->item->Release(); }, [&] { ModuleFree(node); });
  ModuleFree(node);
}

void ItemCollection::Unlink(ItemNode* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  --count;
}

ItemNode* ItemCollection::FindNode(std::uint32_t id, Result* answer, std::uint32_t* position) const {
  std::uint32_t index = 0;
  for (ItemNode* node = sentinel->next; node != sentinel; node = node->next, ++index) {
    // Preset so that an item that writes no id counts as 0xFFFFFFFF. The match depends on the id
    // written, not on the code returned.
    std::uint32_t itemId = kNoId;
    const Result result = node->item->GetItemId(&itemId);
    if (itemId == id) {
      if (answer) *answer = result;
      if (position) *position = index;
      return node;
    }
  }
  // On a miss the position is the number of items walked past, which equals `count`.
  if (position) *position = index;
  return nullptr;
}

Result ItemCollection::GetCount(std::uint32_t* countOut) {
  ObjectLockGuard hold(lock);
  if (!countOut) return ResultInvalidArgument;
  *countOut = count;
  return ResultOk;
}

Result ItemCollection::GetItem(std::uint32_t index, ICollectionItem** item) {
  ObjectLockGuard hold(lock);
  if (index >= count || !item) return ResultInvalidArgument;
  ICollectionItem* found = NodeAt(index)->item;
  *item = found;
  found->AddRef();
  return ResultOk;
}

Result ItemCollection::FindById(std::uint32_t id, ICollectionItem** item) {
  ObjectLockGuard hold(lock);
  return HandOutById(id, item, nullptr);
}

// Expects the lock to be held. A found item is handed out with a reference even when its GetItemId
// answered a failure code, and that code becomes the result.
Result ItemCollection::HandOutById(std::uint32_t id, ICollectionItem** item, std::uint32_t* position) {
  if (!item) return ResultInvalidArgument;
  Result answer = ResultOk;
  ItemNode* node = FindNode(id, &answer, position);
  if (!node) {
    *item = nullptr;
    return ResultNotFound;
  }
  *item = node->item;
  node->item->AddRef();
  return answer;
}

Result ItemCollection::FindByName(const char16_t* name, ICollectionItem** item) {
  ObjectLockGuard hold(lock);
  if (!name || !item) return ResultInvalidArgument;
  for (ItemNode* node = sentinel->next; node != sentinel; node = node->next) {
    std::uint32_t length = 0;
    // An item whose name cannot be had, for want of an answer, a size or memory, is passed over
    // and the search goes on.
    if (node->item->GetItemName(nullptr, &length) != ResultOk) continue;
    // `length` is the item's unit, bytes or wide characters: a block of
    // length + 1 wide characters holds the name either way, and its last unit
    // stays a NUL whatever the item writes.
    const std::uint32_t size = BlockSize(std::uint64_t{length} + 1, sizeof(char16_t));
    if (size == 0) continue;
    auto* text = static_cast<char16_t*>(ModuleAllocate(size));
    if (!text) continue;
    text[0] = u'\0';
    // A separate variable, since the item may change it while `length` still marks where the last
    // NUL goes.
    std::uint32_t written = length;
    const Result answer =
        CleanUpIfRaised([&] { return node->item->GetItemName(text, &written); }, [&] { ModuleFree(text); });
    text[length] = u'\0';
    const bool equal = WideEqual(text, name);
    ModuleFree(text);
    if (!equal) continue;
    // A matching name whose second call failed ends the search as not found; later items are not
    // tried.
    if (answer != ResultOk) break;
    *item = node->item;
    node->item->AddRef();
    return ResultOk;
  }
  *item = nullptr;
  return ResultInvalidArgument;
}

// Both arguments are optional. An unnamed collection gives length 0 and leaves the buffer
// untouched.
Result ItemCollection::GetName(char16_t* buffer, std::uint32_t* length) {
  ObjectLockGuard hold(lock);
  if (length) *length = collectionName ? WideLength(collectionName) : 0;
  if (buffer && collectionName) WideCopy(buffer, collectionName);
  return ResultOk;
}

Result ItemCollection::Add(ICollectionItem* item) {
  ObjectLockGuard hold(lock);
  if (!item) return ResultInvalidArgument;
  item->AddRef();
  if (!LinkBefore(sentinel, item)) {
    item->Release();
    return ResultFailure;
  }
  return ResultOk;
}

// Removes the first match alone; an id that is not there also answers ResultOk.
Result ItemCollection::RemoveById(std::uint32_t id) {
  ObjectLockGuard hold(lock);
  if (ItemNode* node = FindNode(id, nullptr, nullptr)) Remove(node);
  return ResultOk;
}

Result ItemCollection::RemoveAt(std::uint32_t index) {
  ObjectLockGuard hold(lock);
  if (index >= count) return ResultInvalidIndex;
  Remove(NodeAt(index));
  return ResultOk;
}

Result ItemCollection::InsertAt(std::uint32_t index, ICollectionItem* item) {
  ObjectLockGuard hold(lock);
  if (!item) return ResultInvalidArgument;
  item->AddRef();
  // Any index from `count` up appends. With three items, index 1 puts the new one at position 1
  // and moves the old positions 1 and 2 up by one.
  if (!LinkBefore(index >= count ? sentinel : NodeAt(index), item)) {
    item->Release();
    return ResultFailure;
  }
  return ResultOk;
}

// Changes nothing, but returns only after it has had the lock, so an operation that held it has
// finished.
Result ItemCollection::Synchronize() {
  ObjectLockGuard hold(lock);
  return ResultOk;
}

Result ItemCollection::SetName(const char16_t* name) {
  ObjectLockGuard hold(lock);
  if (!name) return ResultInvalidArgument;
  // Copied before the old name is freed, so a failed copy keeps the old name, and `name` may point
  // into it.
  char16_t* copy = WideDuplicate(name);
  if (!copy) return ResultFailure;
  char16_t* old = collectionName;
  collectionName = copy;
  ModuleFree(old);
  return ResultOk;
}

Result ItemCollection::FindByIdWithIndex(std::uint32_t id, ICollectionItem** item, std::uint32_t* index) {
  // Handled before locking, because FindById takes the lock itself.
  if (!index) return FindById(id, item);  // through slot 5
  ObjectLockGuard hold(lock);
  if (!item) return ResultInvalidArgument;
  *index = 0;
  // On a miss among three items `*index` becomes 3, `*item` null and the answer ResultNotFound.
  return HandOutById(id, item, index);
}

}  // namespace brisa
