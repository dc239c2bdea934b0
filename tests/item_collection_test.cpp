// The item collection: positions, searches, references, names, memory
// failures and destruction, with host items from the development host. Each
// test runs twice: on a collection made by the module's code linked in, and
// on one that the built module hands out through a codec info.
#include <deque>

#include "collection/item_collection.h"
#include "devhost/loaded_module.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "module/entry.h"
#include "module/module_state.h"
#include "tests/support/module_session.h"

namespace {

using namespace brisa;
using devhost::HostCall;
using devhost::HostCallKind;
using devhost::TestItem;
using testing_support::CallSlot;
using testing_support::kSentinel;
using testing_support::SentinelPointer;


// Checks the item collection's contract with test items that count their references and a
// development host that records calls and memory blocks. The fixture builds one collection per
// test, either from linked-in code or from the loaded module, and the tests reach it through
// direct interface calls and through slot calls. Out values are often preset to a sentinel or to
// all ones, so that a value left alone can be told from one written. TearDown closes each test
// with a balance: no references left on the items and nothing of the host's still held.
enum class Source { InProcess, ThroughModule };

class CollectionTest : public ::testing::TestWithParam<Source> {
 protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, so the pointers start as
  // null and are checked there before use.
  void SetUp() override {
    if (GetParam() == Source::InProcess) {
      ICodecIterator* iterator = nullptr;  // binds the module's code to the host
      ASSERT_EQ(QGetCodecIterator(&iterator, host_.provider(), nullptr), ResultOk);
      // Only the binding is needed here. It outlasts the iterator and stays until ModuleUnload in
      // TearDown.
      iterator->Release();
      collection_ = ItemCollection::Create(host_.provider());
    } else {
      std::string error;
      module_ = devhost::LoadedModule::Load(testing_support::ModulePath(), &error);
      ASSERT_NE(module_, nullptr) << error;
      // Set before the entry call, because that call is the first to work with this host.
      host_.settings().folder = devhost::HostFolderText(devhost::ProgramFolder());
      ASSERT_EQ(module_->entry()(&iterator_, host_.provider(), host_.hostContext()), ResultOk);
      ICodecInfo* info = nullptr;
      ASSERT_EQ(iterator_->GetCodecInfo(0, &info), ResultOk);
      ASSERT_EQ(info->GetItemCollection(&collection_), ResultOk);
      info->Release();  // the collection outlives it
    }
    ASSERT_NE(collection_, nullptr);
    // Binding and creation have made host calls of their own; dropping them lets a test look at
    // just the calls it causes.
    host_.ClearCalls();
  }

  // The order matters. The collection goes first, since it holds references to the items and their
  // counts can be zero only after that. The iterator must be released before the module is
  // unloaded, because its code lies in the module. The host is asked last, when the binding has
  // been undone too.
  void TearDown() override {
    // Null when SetUp stopped early or when a test has already released the collection itself.
    if (collection_) collection_->Release();
    for (const TestItem& item : items_) EXPECT_EQ(item.references(), 0u) << "item " << item.id;
    if (iterator_) iterator_->Release();
    if (module_) {
      module_->Unload();
    } else {
      ModuleUnload();
    }
    std::string why;
    EXPECT_TRUE(host_.AllGivenBack(&why)) << why;
  }

  // Returns a reference that stays valid while more items are made, because a deque does not move
  // its elements on emplace_back. An empty name is replaced by "item " and the last digit of the
  // id, so id 13 gives "item 3"; a test that wants an item with no name has to clear it
  // afterwards.
  TestItem& NewItem(std::uint32_t id, std::u16string name = u"") {
    return items_.emplace_back(id, name.empty() ? u"item " + std::u16string(1, char16_t(u'0' + id % 10)) : name);
  }

  // The class's operations behind the interface, through their slots.
  Result Add(ICollectionItem* item) { return CallSlot<Result>(collection_, IItemCollection::Slot::Add, item); }
  Result RemoveById(std::uint32_t id) { return CallSlot<Result>(collection_, IItemCollection::Slot::RemoveById, id); }
  Result RemoveAt(std::uint32_t index) { return CallSlot<Result>(collection_, IItemCollection::Slot::RemoveAt, index); }
  Result InsertAt(std::uint32_t index, ICollectionItem* item) { return CallSlot<Result>(collection_, IItemCollection::Slot::InsertAt, index, item); }
  Result Synchronize() { return CallSlot<Result>(collection_, IItemCollection::Slot::Synchronize); }
  Result SetName(const char16_t* name) { return CallSlot<Result>(collection_, IItemCollection::Slot::SetName, name); }
  Result FindByIdWithIndex(std::uint32_t id, ICollectionItem** item, std::uint32_t* index) {
    return CallSlot<Result>(collection_, IItemCollection::Slot::FindByIdWithIndex, id, item, index);
  }

  // The ids of the items in position order.
  std::vector<std::uint32_t> Ids() {
    std::uint32_t count = 0;
    EXPECT_EQ(collection_->GetCount(&count), ResultOk);
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < count; ++i) {
      ICollectionItem* item = nullptr;
      EXPECT_EQ(collection_->GetItem(i, &item), ResultOk);
      // Holds only for collections filled with TestItem objects, as all of them here are.
      ids.push_back(static_cast<TestItem*>(item)->id);
      item->Release();
    }
    return ids;
  }

  std::deque<TestItem> items_;  // outlive the collection
  devhost::DevHost host_;
  std::unique_ptr<devhost::LoadedModule> module_;
  ICodecIterator* iterator_ = nullptr;
  IItemCollection* collection_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(, CollectionTest, ::testing::Values(Source::InProcess, Source::ThroughModule),
                         [](const auto& info) {
                           return std::string(info.param == Source::InProcess ? "InProcess" : "ThroughModule");
                         });

TEST_P(CollectionTest, NewCollectionIsEmptyAndUnnamed) {
  std::uint32_t count = 0xFFFFFFFF;
  EXPECT_EQ(collection_->GetCount(&count), ResultOk);
  EXPECT_EQ(count, 0u);
  ICollectionItem* item = SentinelPointer<ICollectionItem>();
  // GetItem leaves the out pointer alone when the position is bad, while the two searches below
  // set it to null when they find nothing.
  EXPECT_EQ(collection_->GetItem(0, &item), ResultInvalidArgument);
  EXPECT_EQ(item, SentinelPointer<ICollectionItem>());
  EXPECT_EQ(collection_->FindById(0, &item), ResultNotFound);
  EXPECT_EQ(item, nullptr);
  item = SentinelPointer<ICollectionItem>();
  EXPECT_EQ(collection_->FindByName(u"x", &item), ResultInvalidArgument);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(RemoveAt(0), ResultInvalidIndex);
  // Removing by id succeeds even when nothing matches, unlike removing by position just above.
  EXPECT_EQ(RemoveById(0), ResultOk);
  std::uint32_t length = 0xFFFFFFFF;
  char16_t buffer[2] = {u'#', u'#'};
  EXPECT_EQ(collection_->GetName(buffer, &length), ResultOk);
  EXPECT_EQ(length, 0u);
  // For an unnamed collection not even a terminator is written: the length is 0 and the buffer
  // keeps its mark.
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(collection_->GetName(nullptr, nullptr), ResultOk);
  EXPECT_EQ(Synchronize(), ResultOk);
  EXPECT_EQ(collection_->GetCount(nullptr), ResultInvalidArgument);
}

TEST_P(CollectionTest, QueryInterfaceAnswersOwnAndBaseIdOnly) {
  for (const Guid& id : {IItemCollection::kInterfaceId, IHostUnknown::kInterfaceId}) {
    void* object = nullptr;
    EXPECT_EQ(collection_->QueryInterface(&id, &object), ResultOk);
    EXPECT_EQ(object, collection_);
    // Gives back the reference that the successful query added; without it the collection would
    // outlive TearDown.
    collection_->Release();
  }
  void* object = SentinelPointer<void>();
  EXPECT_EQ(collection_->QueryInterface(&ICodecIterator::kInterfaceId, &object), ResultNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_TRUE(host_.reports().empty());
}

TEST_P(CollectionTest, InsertAtPlacesTheItemOrAppendsPastTheEnd) {
  // Each case starts from the items 1, 2 and inserts 3. Position 1 gives 1, 3, 2; position 2 is
  // the end itself, and anything beyond it appends as well. 0x80000000 and 0xFFFFFFFF would be
  // negative in a signed comparison and could then land at the front.
  const std::pair<std::uint32_t, std::vector<std::uint32_t>> cases[] = {
      {0, {3, 1, 2}}, {1, {1, 3, 2}}, {2, {1, 2, 3}}, {5, {1, 2, 3}}, {0x80000000u, {1, 2, 3}}, {0xFFFFFFFFu, {1, 2, 3}},
  };
  TestItem& a = NewItem(1);
  TestItem& b = NewItem(2);
  TestItem& c = NewItem(3);
  for (const auto& [position, order] : cases) {
    SCOPED_TRACE(position);
    ASSERT_EQ(Add(&a), ResultOk);
    ASSERT_EQ(Add(&b), ResultOk);
    EXPECT_EQ(InsertAt(position, &c), ResultOk);
    EXPECT_EQ(Ids(), order);
    EXPECT_EQ(c.references(), 1u);
    // Empties the collection for the next case; the loop ends when RemoveAt refuses position 0 of
    // an empty list.
    while (RemoveAt(0) == ResultOk) {
    }
  }
}

TEST_P(CollectionTest, PositionsAtOrPastTheEndAreRefusedWithoutChange) {
  TestItem& a = NewItem(1);
  TestItem& b = NewItem(2);
  Add(&a);
  Add(&b);
  // With two items, 2 is the first position out of range. InsertAt would accept these same values
  // and append.
  for (std::uint32_t position : {2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(position);
    ICollectionItem* item = SentinelPointer<ICollectionItem>();
    EXPECT_EQ(collection_->GetItem(position, &item), ResultInvalidArgument);
    EXPECT_EQ(item, SentinelPointer<ICollectionItem>());
    EXPECT_EQ(RemoveAt(position), ResultInvalidIndex);
  }
  EXPECT_EQ(collection_->GetItem(0, nullptr), ResultInvalidArgument);
  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(RemoveAt(0), ResultOk);  // the items behind move forward
  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(a.references(), 0u);
}

TEST_P(CollectionTest, DuplicatesTakeAPositionAndAReferenceEach) {
  TestItem& a = NewItem(7);
  TestItem& b1 = NewItem(8);
  TestItem& b2 = NewItem(8);
  Add(&a);
  Add(&b1);
  Add(&a);
  Add(&b2);
  EXPECT_EQ(a.references(), 2u);
  // The list goes from 7, 8, 7, 8 to 8, 7, 8, and the removal of 8 below leaves 7, 8. The 8 that
  // remains is b2, which the reference counts show, since the ids alone cannot.
  EXPECT_EQ(RemoveById(7), ResultOk);  // the first position only
  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{8, 7, 8}));
  EXPECT_EQ(a.references(), 1u);
  EXPECT_EQ(RemoveById(8), ResultOk);
  EXPECT_EQ(b1.references(), 0u);
  EXPECT_EQ(b2.references(), 1u);
  EXPECT_EQ(RemoveById(99), ResultOk);  // no match is no failure
  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{7, 8}));
}

TEST_P(CollectionTest, LookupsAddOneReferenceToWhatTheyHandOut) {
  TestItem& a = NewItem(1, u"alpha");
  TestItem& b = NewItem(2, u"beta");
  Add(&a);
  Add(&b);
  using Lookup = std::function<Result(ICollectionItem**)>;
  // Each lookup is aimed at b, at position 1, so that one set of checks serves all four.
  const std::pair<const char*, Lookup> lookups[] = {
      {"GetItem", [&](ICollectionItem** out) { return collection_->GetItem(1, out); }},
      {"FindById", [&](ICollectionItem** out) { return collection_->FindById(2, out); }},
      {"FindByName", [&](ICollectionItem** out) { return collection_->FindByName(u"beta", out); }},
      {"FindByIdWithIndex", [&](ICollectionItem** out) {
         std::uint32_t index = 0;
         return FindByIdWithIndex(2, out, &index);
       }},
  };
  for (const auto& [name, lookup] : lookups) {
    SCOPED_TRACE(name);
    ICollectionItem* found = nullptr;
    EXPECT_EQ(lookup(&found), ResultOk);
    EXPECT_EQ(found, &b);
    // One reference is the collection's and one belongs to the caller, who releases it at the end
    // of the round.
    EXPECT_EQ(b.references(), 2u);
    EXPECT_EQ(a.references(), 1u);
    found->Release();
  }
}

TEST_P(CollectionTest, SearchesByIdPassOnTheMatchsAnswerAndItsPosition) {
  TestItem& a = NewItem(1);
  TestItem& b = NewItem(2);
  TestItem& c = NewItem(3);
  // An unusual answer that is not a failure: the search has to return it unchanged instead of
  // turning it into ResultOk.
  b.idAnswer = 0x12345678;
  Add(&a);
  Add(&b);
  Add(&c);
  a.idAnswer = 0xC0000001;  // a failing item that does not match does not stop the walk

  ICollectionItem* found = nullptr;
  EXPECT_EQ(collection_->FindById(2, &found), 0x12345678u);
  EXPECT_EQ(found, &b);
  found->Release();

  std::uint32_t index = 0xFFFFFFFF;
  EXPECT_EQ(FindByIdWithIndex(3, &found, &index), ResultOk);
  EXPECT_EQ(found, &c);
  EXPECT_EQ(index, 2u);
  found->Release();

  index = 0xFFFFFFFF;
  found = SentinelPointer<ICollectionItem>();
  EXPECT_EQ(FindByIdWithIndex(9, &found, &index), ResultNotFound);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(index, 3u);  // the number of items

  // Without a position pointer it is FindById.
  EXPECT_EQ(FindByIdWithIndex(2, &found, nullptr), 0x12345678u);
  EXPECT_EQ(found, &b);
  found->Release();
  EXPECT_EQ(FindByIdWithIndex(9, &found, nullptr), ResultNotFound);
}

TEST_P(CollectionTest, AnItemThatWritesNoIdCountsAsAllOnes) {
  TestItem& silent = NewItem(5);
  silent.writesId = false;
  Add(&silent);
  ICollectionItem* found = nullptr;
  EXPECT_EQ(collection_->FindById(0, &found), ResultNotFound);
  EXPECT_EQ(collection_->FindById(5, &found), ResultNotFound);
  // The id searched for is compared with a value that starts as all ones, so an item that leaves
  // it unwritten matches 0xFFFFFFFF, and neither 0 nor its own id 5.
  EXPECT_EQ(collection_->FindById(0xFFFFFFFF, &found), ResultOk);
  EXPECT_EQ(found, &silent);
  found->Release();
  std::uint32_t index = 9;
  EXPECT_EQ(FindByIdWithIndex(0xFFFFFFFF, &found, &index), ResultOk);
  EXPECT_EQ(index, 0u);
  found->Release();
  // The answer is ResultOk whether or not something was removed, so only the count tells that the
  // item is still there.
  EXPECT_EQ(RemoveById(0), ResultOk);
  EXPECT_EQ(Ids().size(), 1u);
  EXPECT_EQ(RemoveById(0xFFFFFFFF), ResultOk);
  EXPECT_TRUE(Ids().empty());
}

TEST_P(CollectionTest, FindByNameReadsNamesOfEitherSizeUnitWithinTheBlock) {
  // One way for an item to report its name, set up by arrange before the item is added, and
  // whether the search should then find it.
  struct Case {
    const char* what;
    std::function<void(TestItem&)> arrange;
    bool found;
  };
  const Case cases[] = {
      {"size in bytes", [](TestItem&) {}, true},
      {"size in wide characters", [](TestItem& i) { i.unit = TestItem::SizeUnit::WideCharacters; }, true},
      // Without a terminator the rest of the block is unknown: no match, but
      // nothing is read or written past the block.
      {"no terminator written", [](TestItem& i) { i.terminatesName = false; }, false},
      {"no terminator, wide size", [](TestItem& i) {
         i.terminatesName = false;
         i.unit = TestItem::SizeUnit::WideCharacters;
       }, false},
      {"size query fails", [](TestItem& i) { i.sizeAnswer = 0x80004005; }, false},
      // A size whose block would not fit in 32 bits asks for none, wrapped or
      // not: the item is passed over.
      {"size 0xFFFFFFFF", [](TestItem& i) { i.reportedSize = 0xFFFFFFFFu; }, false},
      {"size 0x7FFFFFFF", [](TestItem& i) { i.reportedSize = 0x7FFFFFFFu; }, false},
      {"nothing written", [](TestItem& i) { i.writesName = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestItem& item = NewItem(1, u"Stereo Music");
    c.arrange(item);
    Add(&item);
    ICollectionItem* found = SentinelPointer<ICollectionItem>();
    // A name that is not found is answered with ResultInvalidArgument, where a search by id
    // answers ResultNotFound.
    EXPECT_EQ(collection_->FindByName(u"Stereo Music", &found), c.found ? ResultOk : ResultInvalidArgument);
    EXPECT_EQ(found, c.found ? &item : nullptr);
    if (found) found->Release();
    EXPECT_EQ(host_.memory().stats().guardViolations, 0u);
    // The next case adds another item with the same name, so this one must leave first or it could
    // be found in its place.
    RemoveAt(0);
  }
}

TEST_P(CollectionTest, FindByNameIsExactAndStopsAtAMatchWhoseNameFailed) {
  TestItem& a = NewItem(1, u"Voice");
  TestItem& b = NewItem(2, u"Music");
  TestItem& c = NewItem(3, u"Music");
  TestItem& empty = NewItem(4, u"x");
  // Cleared here because NewItem would have put a default name in place of an empty one.
  empty.name.clear();
  Add(&a);
  Add(&b);
  Add(&c);
  Add(&empty);
  ICollectionItem* found = nullptr;
  EXPECT_EQ(collection_->FindByName(u"music", &found), ResultInvalidArgument);
  EXPECT_EQ(collection_->FindByName(u"Musi", &found), ResultInvalidArgument);
  EXPECT_EQ(collection_->FindByName(u"Music", &found), ResultOk);
  EXPECT_EQ(found, &b);  // the first of two
  found->Release();
  EXPECT_EQ(collection_->FindByName(u"", &found), ResultOk);
  EXPECT_EQ(found, &empty);
  found->Release();

  b.nameAnswer = 0x80004005;  // the text is written, but the call fails
  found = SentinelPointer<ICollectionItem>();
  EXPECT_EQ(collection_->FindByName(u"Music", &found), ResultInvalidArgument);
  EXPECT_EQ(found, nullptr);  // and the walk does not go on to c
  EXPECT_EQ(c.references(), 1u);
}

TEST_P(CollectionTest, NullOutPointersAndNamesAreRefusedWithoutCalls) {
  TestItem& a = NewItem(1, u"a");
  Add(&a);
  // Adding the item used the host's memory, so the record is cleared to leave only what the
  // refused calls do.
  host_.ClearCalls();
  ICollectionItem* found = SentinelPointer<ICollectionItem>();
  std::uint32_t index = 7;
  EXPECT_EQ(collection_->FindById(1, nullptr), ResultInvalidArgument);
  EXPECT_EQ(collection_->FindByName(u"a", nullptr), ResultInvalidArgument);
  EXPECT_EQ(collection_->FindByName(nullptr, &found), ResultInvalidArgument);
  EXPECT_EQ(FindByIdWithIndex(1, nullptr, &index), ResultInvalidArgument);
  EXPECT_EQ(FindByIdWithIndex(1, nullptr, nullptr), ResultInvalidArgument);
  EXPECT_EQ(SetName(nullptr), ResultInvalidArgument);
  EXPECT_EQ(Add(nullptr), ResultInvalidArgument);
  EXPECT_EQ(InsertAt(0, nullptr), ResultInvalidArgument);
  EXPECT_EQ(found, SentinelPointer<ICollectionItem>());
  EXPECT_EQ(index, 7u);
  // Has to come before Ids, whose releases of the items are recorded as host calls too.
  EXPECT_TRUE(host_.calls().empty());
  EXPECT_EQ(Ids(), std::vector<std::uint32_t>{1});
}

TEST_P(CollectionTest, NamesAreCopiedAndReplaced) {
  EXPECT_EQ(SetName(u"Effects"), ResultOk);
  std::uint32_t length = 0;
  EXPECT_EQ(collection_->GetName(nullptr, &length), ResultOk);
  EXPECT_EQ(length, 7u);
  // Room for the 7 letters, the terminator and one mark behind it, which shows that nothing is
  // written past the terminator. The reported length of 7 leaves the terminator out. The expected
  // string is given its size of 9, since it would otherwise end at the embedded NUL.
  std::u16string buffer(9, u'#');
  EXPECT_EQ(collection_->GetName(buffer.data(), &length), ResultOk);
  EXPECT_EQ(buffer, std::u16string(u"Effects\0#", 9));

  const auto blocks = host_.memory().stats().liveBlocks;
  EXPECT_EQ(SetName(u"Hi"), ResultOk);
  EXPECT_EQ(host_.memory().stats().liveBlocks, blocks);  // the first copy went back
  collection_->GetName(nullptr, &length);
  EXPECT_EQ(length, 2u);

  // FailNth takes the number of an allocation counted from the start, so the count so far plus one
  // is the next, here the block for the copy of the new name.
  host_.memory().FailNth(host_.memory().stats().allocations + 1);
  EXPECT_EQ(SetName(u"Lost"), ResultFailure);
  host_.memory().ResetFailures();
  buffer.assign(4, u'#');
  collection_->GetName(buffer.data(), &length);
  EXPECT_EQ(buffer, std::u16string(u"Hi\0#", 4));  // the old name stays
  // An empty name is a valid one and clears the old, while a null pointer is refused.
  EXPECT_EQ(SetName(u""), ResultOk);
  collection_->GetName(nullptr, &length);
  EXPECT_EQ(length, 0u);
}

TEST_P(CollectionTest, NoNodeLeavesTheListAndTheItemAsTheyWere) {
  TestItem& a = NewItem(1);
  TestItem& b = NewItem(2);
  Add(&a);
  // Round 0 appends and round 1 inserts at the front; both need a node, and neither may keep a
  // reference to the item if there is none.
  for (int op = 0; op < 2; ++op) {
    SCOPED_TRACE(op);
    host_.memory().FailNth(host_.memory().stats().allocations + 1);
    EXPECT_EQ(op == 0 ? Add(&b) : InsertAt(0, &b), ResultFailure);
    host_.memory().ResetFailures();
    EXPECT_EQ(b.references(), 0u);
    EXPECT_EQ(Ids(), std::vector<std::uint32_t>{1});
  }
}

TEST_P(CollectionTest, NoSentinelMakesNoCollection) {
  if (GetParam() == Source::ThroughModule) GTEST_SKIP() << "made directly; through a codec info see its tests";
  host_.memory().FailNth(host_.memory().stats().allocations + 2);  // the block, then the sentinel
  EXPECT_EQ(ItemCollection::Create(host_.provider()), nullptr);
  host_.memory().ResetFailures();
  // A third reference would mean that the collection that failed had kept the one it took.
  EXPECT_EQ(host_.providerReferences(), 2u);  // the binding's and the fixture collection's
}

TEST_P(CollectionTest, AnItemMayCallBackIntoTheCollectionWhileItHoldsItsLock) {
  TestItem& a = NewItem(1);
  std::uint32_t seen = 0;
  // Runs inside RemoveById, on the thread that already has the lock, so the test ends only if that
  // thread can get through GetCount at this point.
  a.onGetItemId = [&] { collection_->GetCount(&seen); };
  Add(&a);
  EXPECT_EQ(RemoveById(1), ResultOk);  // takes the lock, then calls the item
  // The item was still in the list when it was asked for its id; it is taken out only after it has
  // matched.
  EXPECT_EQ(seen, 1u);
}

TEST_P(CollectionTest, DestructionReleasesProviderThenItemsThenBlocks) {
  TestItem& a = NewItem(1);
  TestItem& b = NewItem(2);
  Add(&a);
  Add(&b);
  Add(&a);
  // Seven characters and the terminator, at two bytes each, make the 16, so the name's block can
  // be told from the nodes by size.
  SetName(u"Seven!!");  // 16 bytes, unlike a node
  host_.ClearCalls();
  collection_->Release();
  // Keeps TearDown from releasing the destroyed collection a second time.
  collection_ = nullptr;
  const auto free = [](std::size_t size) { return HostCall{HostCallKind::MemoryFree, std::to_string(size)}; };
  const auto release = [](const char* item) { return HostCall{HostCallKind::ItemRelease, item}; };
  const HostCall node = free(sizeof(ItemNode));
  // The items are released in position order, so item 1 comes up twice for its two positions. The
  // three nodes follow, then the name, then a fourth node, which is the sentinel that an empty
  // list has as well.
  const std::vector<HostCall> expected{{HostCallKind::ProviderRelease}, release("1"), release("2"), release("1"),
                                       node, node, node, free(16), node};
  auto calls = host_.calls();
  ASSERT_EQ(calls.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<HostCall>(calls.begin(), calls.end() - 1), expected);
  // The collection's own block goes last, after everything it refers to. The sizes come from the
  // headers this test is built with, so the run through the module also holds the built module to
  // the same layout.
  EXPECT_EQ(calls.back(), free(sizeof(ItemCollection)));
}

}  // namespace
