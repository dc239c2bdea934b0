// Fuzz target: operation sequences decoded from the input drive an item
// collection and a codec info's text operations, in lockstep with a simple
// reference model. Every answer, the order of the items and every item's
// reference count is checked after each operation; a difference aborts.
//
// Built with libFuzzer by the fuzz preset; the native tests replay the seed
// corpus through the same function (replay_main.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "module/entry.h"

namespace {

using namespace brisa;
using devhost::TestItem;

// Ends the process with abort, which libFuzzer reports as a crash and keeps the input for.
// Operations count from 1, so operation 0 means that the setup failed; a check after the loop
// prints the number of the last operation.
[[noreturn]] void Mismatch(const char* what, unsigned step) {
  std::fprintf(stderr, "collection fuzzer: %s at operation %u\n", what, step);
  std::abort();
}

// Reads the caller's local step, so it works only where one is in scope. The condition is
// evaluated once, which lets a check make the call it judges.
#define CHECK(condition, what) \
  if (!(condition)) Mismatch(what, step)

// "alpha" stands twice so that a search by name has a first match to prefer. The longest name has
// 23 units, which with its end fits the 32-unit buffers of GetName and GetDescription below; a
// much longer one needs larger buffers.
const std::u16string kNames[] = {u"alpha", u"beta", u"", u"alpha", u"a much longer item name"};

// The host and the items outlive every input.
struct World {
  World() {
    host.RecordCalls(false);
    host.settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
    ICodecIterator* it = nullptr;
    // The iterator is kept for the life of the process. Its memory is taken before an input counts
    // the live blocks, so it does not show up as a block kept.
    QGetCodecIterator(&it, host.provider(), host.hostContext());
    iterator = it;
    for (std::uint32_t i = 0; i < 8; ++i) {
      // Ids and names repeat from the sixth item on: item 6 has id 1 and the name "beta" like item
      // 1, so look-ups have duplicates to choose from. Growing a deque at its end leaves the
      // earlier items where they are.
      TestItem& item = items.emplace_back(i % 5, kNames[i % 5]);
      if (i == 5) item.writesId = false;  // its id reads as 0xFFFFFFFF
      if (i == 6) item.unit = TestItem::SizeUnit::WideCharacters;
      if (i == 7) item.idAnswer = 0x40001234;  // found with that answer
    }
  }
  devhost::DevHost host;
  ICodecIterator* iterator = nullptr;
  std::deque<TestItem> items;
};

World& TheWorld() {
  static World world;
  return world;
}

// The id a search is expected to see. Item 5 has id 0 but does not write it, so a search for 0
// passes over it and one for 0xFFFFFFFF finds it.
std::uint32_t EffectiveId(const TestItem& item) { return item.writesId ? item.id : 0xFFFFFFFF; }

// The bytes of the input, read from the front; zeros once it runs out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Bytes up to 0xEF give 0 to 23; 0xF0 to 0xFF give 0xFFFFFFF0 to 0xFFFFFFFF. So 50 gives 2, and
  // 0xF3 gives 0xFFFFFFF3.
  std::uint32_t Position() {
    const std::uint8_t b = Byte();
    return b >= 0xF0 ? 0xFFFFFFF0u | b : b % 24;  // sometimes far past the end
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Calls a method by its number in the object's table of functions, with the object as first
// argument. The function's type is built from the arguments as passed, so each must already have
// the exact type the slot takes, hence the casts to ICollectionItem* at the calls.
template <class R, class... Args>
R Slot(IItemCollection* c, std::size_t slot, Args... args) {
  using Function = R (*)(void*, Args...);
  void** table = *reinterpret_cast<void***>(c);
  return reinterpret_cast<Function>(table[slot])(c, args...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& world = TheWorld();
  unsigned step = 0;
  // Taken before the codec info is made, so that the comparison at the end covers what this input
  // took.
  const auto blocksBefore = world.host.memory().stats().liveBlocks;

  ICodecInfo* info = nullptr;
  CHECK(world.iterator->GetCodecInfo(0, &info) == ResultOk, "no codec info");
  IItemCollection* collection = nullptr;
  CHECK(info->GetItemCollection(&collection) == ResultOk && collection, "no collection");

  std::vector<std::uint32_t> model;  // pool indices in position order
  // An empty optional means never set, which differs from set to "": GetName must then leave the
  // buffer untouched.
  std::optional<std::u16string> name, description;
  Input in(data, size);

  while (in.more() && step < 512) {
    ++step;
    const std::uint8_t op = in.Byte() % 14;
    // Op 13 makes the next allocation fail, for the operation that follows.
    const bool failNext = op == 13;
    // The remainder of 13 cannot be 13 again, so one prepared failure is followed by a real
    // operation.
    const std::uint8_t next = failNext ? in.Byte() % 13 : op;
    // The failure is set by running number: after 40 allocations it is the 41st that fails.
    if (failNext) world.host.memory().FailNth(world.host.memory().stats().allocations + 1);
    // Neither null nor an item, so a call that writes null can be told from one that leaves the
    // out parameter alone.
    ICollectionItem* found = reinterpret_cast<ICollectionItem*>(&model);
    const std::uint32_t count = static_cast<std::uint32_t>(model.size());
    switch (next) {
      case 0: {  // Add
        const std::uint32_t k = in.Byte() % world.items.size();
        const Result r = Slot<Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&world.items[k]));
        CHECK(r == (failNext ? ResultFailure : ResultOk), "Add");
        if (!failNext) model.push_back(k);
        break;
      }
      case 1: {  // InsertAt
        const std::uint32_t position = in.Position();
        const std::uint32_t k = in.Byte() % world.items.size();
        const Result r = Slot<Result>(collection, IItemCollection::Slot::InsertAt, position, static_cast<ICollectionItem*>(&world.items[k]));
        CHECK(r == (failNext ? ResultFailure : ResultOk), "InsertAt");
        // A position from count on appends, even 0xFFFFFFFF. The test comes first because begin()
        // + position must not go past the end.
        if (!failNext) model.insert(position >= count ? model.end() : model.begin() + position, k);
        break;
      }
      case 2: {  // RemoveAt
        const std::uint32_t position = in.Position();
        const Result r = Slot<Result>(collection, IItemCollection::Slot::RemoveAt, position);
        CHECK(r == (position < count ? ResultOk : ResultInvalidIndex), "RemoveAt");
        if (position < count) model.erase(model.begin() + position);
        break;
      }
      case 3: {  // RemoveById
        // A first byte with remainder 6 asks for 0xFFFFFFFF, the id read from the item that writes
        // none; otherwise a second byte gives 0 to 5, where 5 belongs to no item.
        const std::uint32_t id = in.Byte() % 7 == 6 ? 0xFFFFFFFF : in.Byte() % 6;
        CHECK(Slot<Result>(collection, IItemCollection::Slot::RemoveById, id) == ResultOk, "RemoveById");
        for (auto it = model.begin(); it != model.end(); ++it) {
          if (EffectiveId(world.items[*it]) == id) {
            // Only the first match goes. The loop must end here, since erase invalidates the
            // iterator.
            model.erase(it);
            break;
          }
        }
        break;
      }
      case 4: {  // GetItem
        const std::uint32_t position = in.Position();
        const Result r = collection->GetItem(position, &found);
        if (position < count) {
          CHECK(r == ResultOk && found == &world.items[model[position]], "GetItem");
          found->Release();
        } else {
          CHECK(r == ResultInvalidArgument && found == reinterpret_cast<ICollectionItem*>(&model), "GetItem past the end");
        }
        break;
      }
      case 5:
      case 7: {  // FindById, FindByIdWithIndex
        const std::uint32_t id = in.Byte() % 7 == 6 ? 0xFFFFFFFF : in.Byte() % 6;
        const bool withIndex = next == 7 && in.Byte() % 2;
        std::uint32_t index = 0xABCDEF;
        const Result r = next == 5 ? collection->FindById(id, &found)
                                   : Slot<Result>(collection, IItemCollection::Slot::FindByIdWithIndex, id, &found, withIndex ? &index : nullptr);
        std::uint32_t match = count;
        for (std::uint32_t i = 0; i < count; ++i) {
          if (EffectiveId(world.items[model[i]]) == id) {
            match = i;
            break;
          }
        }
        if (match == count) {
          CHECK(r == ResultNotFound && found == nullptr, "FindById without a match");
          if (withIndex) CHECK(index == count, "FindByIdWithIndex's position without a match");
        } else {
          const TestItem& expected = world.items[model[match]];
          // Item 7 answers with a code of its own, which the search has to pass on unchanged.
          CHECK(r == expected.idAnswer && found == &expected, "FindById");
          if (withIndex) CHECK(index == match, "FindByIdWithIndex's position");
          found->Release();
        }
        break;
      }
      case 6: {  // FindByName
        const std::u16string& wanted = kNames[in.Byte() % 5];
        const Result r = collection->FindByName(wanted.c_str(), &found);
        std::uint32_t match = count;
        for (std::uint32_t i = failNext && count ? 1 : 0; i < count; ++i) {  // a failed block skips the first
          if (world.items[model[i]].name == wanted) {
            match = i;
            break;
          }
        }
        if (match == count) {
          CHECK(r == ResultInvalidArgument && found == nullptr, "FindByName without a match");
        } else {
          CHECK(r == ResultOk && static_cast<TestItem*>(found)->name == wanted, "FindByName");
          CHECK(found == &world.items[model[match]], "FindByName found a later item");
          found->Release();
        }
        break;
      }
      case 8: {  // SetName
        const std::u16string& text = kNames[in.Byte() % 5];
        const Result r = Slot<Result>(collection, IItemCollection::Slot::SetName, text.c_str());
        CHECK(r == (failNext ? ResultFailure : ResultOk), "SetName");
        // A failed SetName keeps the name from before, while a failed SetDescription below leaves
        // none.
        if (!failNext) name = text;
        break;
      }
      case 9: {  // GetName
        std::uint32_t length = 0xABCDEF;
        char16_t buffer[32] = {u'#'};
        CHECK(collection->GetName(buffer, &length) == ResultOk, "GetName");
        CHECK(length == (name ? name->size() : 0), "GetName's length");
        if (name) CHECK(std::u16string(buffer) == *name, "GetName's text");
        if (!name) CHECK(buffer[0] == u'#', "GetName wrote without a name");
        break;
      }
      case 10: {  // SetDescription
        const std::uint8_t pick = in.Byte() % 6;
        const char16_t* text = pick == 5 ? nullptr : kNames[pick].c_str();
        const Result r = info->SetDescription(text);
        const bool stored = text && !failNext;
        CHECK(r == (text && failNext ? ResultFalse : ResultOk), "SetDescription");
        description = stored ? std::optional<std::u16string>(text) : std::nullopt;
        break;
      }
      case 11: {  // GetDescription
        std::uint32_t length = 0xABCDEF;
        char16_t buffer[32] = {u'#'};
        CHECK(info->GetDescription(buffer, &length) == ResultOk, "GetDescription");
        // The description's length counts its end and the name's does not: "beta" gives 5 here and
        // 4 from GetName. Without a description it is 0.
        CHECK(length == (description ? description->size() + 1 : 0), "GetDescription's length");
        if (description) CHECK(std::u16string(buffer) == *description, "GetDescription's text");
        break;
      }
      case 12: {  // GetCount
        std::uint32_t n = 0xABCDEF;
        CHECK(collection->GetCount(&n) == ResultOk && n == count, "GetCount");
        break;
      }
    }
    // The operation may not have allocated at all; a failure still pending would then hit a later
    // one.
    world.host.memory().ResetFailures();

    // Every item is referenced once per position it stands at.
    for (std::uint32_t k = 0; k < world.items.size(); ++k) {
      std::uint32_t positions = 0;
      for (std::uint32_t m : model) positions += m == k;
      CHECK(world.items[k].references() == positions, "an item's reference count");
    }
  }

  // The order of the items, position by position.
  std::uint32_t n = 0;
  collection->GetCount(&n);
  CHECK(n == model.size(), "the number of items");
  for (std::uint32_t i = 0; i < n; ++i) {
    ICollectionItem* item = nullptr;
    CHECK(collection->GetItem(i, &item) == ResultOk && item == &world.items[model[i]], "the order of the items");
    item->Release();
  }

  info->Release();
  // The info goes first, so the collection must live on by the reference GetItemCollection gave.
  // Its own Release then has to answer 0 and give up the items still inside.
  CHECK(collection->Release() == 0, "the collection's last reference");
  for (const TestItem& item : world.items) CHECK(item.references() == 0, "an item kept a reference");
  CHECK(world.host.memory().stats().liveBlocks == blocksBefore, "blocks not given back");
  CHECK(world.host.memory().stats().guardViolations == 0, "a block overran");
  return 0;
}
