// Level 2 of the contract's checks: the paths of a codec info's collection
// beyond its slot table, with host items that misbehave as a collection must
// survive: positions of InsertAt, duplicates, the answers of GetItemId passed
// on, an item that writes no id, names in bytes and in wide characters, names
// that fail or come without their NUL, a search that stops at a match whose
// name failed, SetName without memory, Add and InsertAt without a node, an
// item that calls back into the collection while it holds its lock, and the
// items still in it when the collection goes.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"
#include "scenarios/checks.h"

namespace scenarios {

using namespace brisa;
using devhost::TestItem;

namespace {

// Every path works on the same collection through one Paths and leaves it empty for the next. The
// items stay in items_ until the check ends, so that their references can be counted once more
// after the collection has gone.
class Paths {
 public:
  // Borrows all three: it takes no reference on the collection, which the caller releases itself.
  Paths(IItemCollection* c, Rig& run, Findings& f) : c_(c), run_(run), f_(f) {}

  // The reference returned stays good as more items are made, since a deque's emplace_back moves
  // no element; the collection holds these same addresses.
  TestItem& Item(std::uint32_t id, std::u16string name = u"item") { return items_.emplace_back(id, std::move(name)); }

  // The ids in order, through GetItem.
  std::vector<std::uint32_t> Ids() {
    std::vector<std::uint32_t> ids;
    std::uint32_t count = 0;
    c_->GetCount(&count);
    // The bound of 64 keeps a nonsense count from running on, and a GetItem that fails ends the
    // list early, so the comparison sees a wrong list instead of the check hanging.
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
      ICollectionItem* item = nullptr;
      if (c_->GetItem(i, &item) != ResultOk || !item) break;
      std::uint32_t id = 0;
      item->GetItemId(&id);
      // Gives back GetItem's reference at once, so that the counts compared after Ids() are the
      // collection's own.
      item->Release();
      ids.push_back(id);
    }
    return ids;
  }
  void Empty() {
    // Takes the front item until RemoveAt(0) refuses, at most 64 times in case it never does.
    for (int i = 0; i < 64 && c_->RemoveAt(0) == ResultOk; ++i) {
    }
  }
  void Expect(bool ok, const std::string& problem) { f_.Expect(ok, problem); }
  std::string Word(Result r) { return run_.wording.code(r); }

  static std::string Listed(const std::vector<std::uint32_t>& ids) {
    std::string text;
    for (std::uint32_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return "[" + text + "]";
  }

  IItemCollection* c_;
  Rig& run_;
  Findings& f_;
  std::deque<TestItem> items_;
};

void InsertPositions(Paths& p) {
  TestItem& a = p.Item(1);
  TestItem& b = p.Item(2);
  TestItem& c = p.Item(3);
  // Each case starts from [1, 2] and inserts 3. Position 0 goes in front, 1 between the two, 2 at
  // the end, and a position past the end, 5 or 0xFFFFFFFF, appends as well instead of failing.
  const std::pair<std::uint32_t, std::vector<std::uint32_t>> cases[] = {
      {0, {3, 1, 2}}, {1, {1, 3, 2}}, {2, {1, 2, 3}}, {5, {1, 2, 3}}, {0xFFFFFFFFu, {1, 2, 3}}};
  for (const auto& [position, order] : cases) {
    p.c_->Add(&a);
    p.c_->Add(&b);
    const Result r = p.c_->InsertAt(position, &c);
    const auto ids = p.Ids();
    p.Expect(r == ResultOk && ids == order, "InsertAt(" + std::to_string(position) + ") after two adds answered " +
                                                p.Word(r) + " with the ids " + Paths::Listed(ids) + ", expected " +
                                                Paths::Listed(order));
    p.Expect(c.references() == 1, "InsertAt took " + std::to_string(c.references()) + " references on its item");
    p.Empty();
  }
}

void Duplicates(Paths& p) {
  TestItem& a = p.Item(7);
  TestItem& b1 = p.Item(8);
  TestItem& b2 = p.Item(8);
  // The order is [7, 8, 7, 8]: a is in it twice as the same object, while b1 and b2 are two
  // objects with one id.
  for (TestItem* item : {&a, &b1, &a, &b2}) p.c_->Add(item);
  p.Expect(a.references() == 2, "an item added twice holds " + std::to_string(a.references()) + " references");
  p.c_->RemoveById(7);
  p.Expect(p.Ids() == std::vector<std::uint32_t>{8, 7, 8} && a.references() == 1,
           "RemoveById(7) of ids [7, 8, 7, 8] left " + Paths::Listed(p.Ids()) + ", expected the first one removed");
  // The ids are [8, 7, 8] here. The counts tell which object of id 8 went: b1 falls to 0 while b2
  // stays at 1.
  p.c_->RemoveById(8);
  p.Expect(b1.references() == 0 && b2.references() == 1, "RemoveById(8) did not remove the first item of id 8 only");
  // An id that no item has is not a failure: the answer is ResultOk and the list stays as it is.
  const Result none = p.c_->RemoveById(99);
  p.Expect(none == ResultOk && p.Ids() == std::vector<std::uint32_t>{7, 8},
           "RemoveById of no item answered " + p.Word(none) + " or changed the items");
  p.Empty();
}

void IdAnswers(Paths& p) {
  TestItem& a = p.Item(1);
  TestItem& b = p.Item(2);
  TestItem& c = p.Item(3);
  // A code with its top bit clear is a success without being ResultOk, so it shows whether
  // FindById returns the item's own answer or a fixed one.
  b.idAnswer = 0x12345678;
  for (TestItem* item : {&a, &b, &c}) p.c_->Add(item);
  a.idAnswer = 0xC0000001;  // a failing item that does not match does not stop the walk
  ICollectionItem* found = nullptr;
  Result r = p.c_->FindById(2, &found);
  p.Expect(r == 0x12345678u && found == &b, "FindById(2) answered " + p.Word(r) +
                                                " where the item's GetItemId answers 0x12345678, which passes on");
  // Decided by the pointer, not the code, since the right answer here is not ResultOk.
  if (found) found->Release();
  std::uint32_t index = 0xFFFFFFFF;
  found = nullptr;
  // The walk passes a, which fails, and b, which answers 0x12345678, before c matches. The answer
  // must be c's alone, and the index counts the passed items too: a 0, b 1, c 2.
  r = p.c_->FindByIdWithIndex(3, &found, &index);
  p.Expect(r == ResultOk && found == &c && index == 2,
           "FindByIdWithIndex(3) behind a failing item answered " + p.Word(r) + " at " + std::to_string(index));
  if (found) found->Release();
  found = nullptr;
  r = p.c_->FindByIdWithIndex(2, &found, nullptr);
  p.Expect(r == 0x12345678u && found == &b, "FindByIdWithIndex(2) without a position answered " + p.Word(r) +
                                                ", not what FindById answers");
  if (found) found->Release();

  TestItem& silent = p.Item(5);
  // With nothing written, the id compared is the one the collection set before asking, so a search
  // for 5 must miss and one for 0xFFFFFFFF must hit.
  silent.writesId = false;
  p.Empty();
  p.c_->Add(&silent);
  found = nullptr;
  r = p.c_->FindById(5, &found);
  const Result all = p.c_->FindById(0xFFFFFFFF, &found);
  p.Expect(r == ResultNotFound && all == ResultOk && found == &silent,
           "an item that writes no id answered FindById(5) " + p.Word(r) + " and FindById(0xFFFFFFFF) " +
               p.Word(all) + ": it counts as 0xFFFFFFFF");
  if (all == ResultOk && found) found->Release();
  p.Empty();
}

void NameUnits(Paths& p) {
  // Without a NUL the rest of the block decides: found or not, nothing may be
  // read or written past it.
  enum class Found { Yes, No, Either };
  struct Case {
    const char* what;
    std::function<void(TestItem&)> arrange;
    Found found;
  };
  // The two huge sizes probe 32-bit overflow: 0xFFFFFFFF + 1 wraps to 0, and so does (0x7FFFFFFF +
  // 1) * 2. A block sized that way would be far too small for the name, so both must end as no
  // match.
  const Case cases[] = {
      {"a size in bytes", [](TestItem&) {}, Found::Yes},
      {"a size in wide characters", [](TestItem& i) { i.unit = TestItem::SizeUnit::WideCharacters; }, Found::Yes},
      {"no NUL written", [](TestItem& i) { i.terminatesName = false; }, Found::Either},
      {"no NUL written, a size in wide characters",
       [](TestItem& i) {
         i.terminatesName = false;
         i.unit = TestItem::SizeUnit::WideCharacters;
       },
       Found::Either},
      {"the size query failing", [](TestItem& i) { i.sizeAnswer = 0x80004005; }, Found::No},
      {"the size 0xFFFFFFFF", [](TestItem& i) { i.reportedSize = 0xFFFFFFFFu; }, Found::No},
      {"the size 0x7FFFFFFF", [](TestItem& i) { i.reportedSize = 0x7FFFFFFFu; }, Found::No},
      {"no name written", [](TestItem& i) { i.writesName = false; }, Found::No},
  };
  for (const Case& c : cases) {
    TestItem& item = p.Item(1, u"Stereo Music");
    c.arrange(item);
    p.c_->Add(&item);
    // A non-null marker that no item can equal: if it is still there after a miss, FindByName did
    // not write null. It is compared but never called through.
    ICollectionItem* found = reinterpret_cast<ICollectionItem*>(&p);
    const Result r = p.c_->FindByName(u"Stereo Music", &found);
    const bool yes = r == ResultOk && found == &item;
    const bool no = r == ResultInvalidArgument && found == nullptr;
    // Either still wants a consistent answer: ResultOk with the item, or ResultInvalidArgument
    // with null. A mix of the two is wrong in every case.
    const bool right = c.found == Found::Yes ? yes : c.found == Found::No ? no : yes || no;
    p.Expect(right, std::string("FindByName of an item with ") + c.what + " answered " + p.Word(r) +
                        (c.found == Found::Yes ? ", expected the item" : ", expected ResultInvalidArgument and null"));
    if (r == ResultOk && found && found != reinterpret_cast<ICollectionItem*>(&p)) found->Release();
    p.Empty();
  }
  const auto memory = p.run_.host.memory().stats();
  p.Expect(memory.guardViolations == 0, "FindByName wrote past a block");
}

void NameSearch(Paths& p) {
  TestItem& a = p.Item(1, u"Voice");
  TestItem& b = p.Item(2, u"Music");
  TestItem& c = p.Item(3, u"Music");
  TestItem& empty = p.Item(4, u"x");
  empty.name.clear();
  // The item with the empty name comes last, so a search for it has to pass three items that have
  // names.
  for (TestItem* item : {&a, &b, &c, &empty}) p.c_->Add(item);
  ICollectionItem* found = nullptr;
  // The near misses differ in case, stop one character short and run one character long, so the
  // comparison must be exact in both case and length.
  for (const char16_t* near : {u"music", u"Musi", u"Musics"}) {
    const Result r = p.c_->FindByName(near, &found);
    p.Expect(r == ResultInvalidArgument, "FindByName of a near miss answered " + p.Word(r));
    if (r == ResultOk && found) found->Release();
  }
  found = nullptr;
  Result r = p.c_->FindByName(u"Music", &found);
  p.Expect(r == ResultOk && found == &b, "FindByName(Music) did not find the first of two");
  if (r == ResultOk && found) found->Release();
  found = nullptr;
  r = p.c_->FindByName(u"", &found);
  p.Expect(r == ResultOk && found == &empty, "FindByName of the empty name answered " + p.Word(r));
  if (r == ResultOk && found) found->Release();
  b.nameAnswer = 0x80004005;  // the text is written, but the call fails
  found = reinterpret_cast<ICollectionItem*>(&p);
  r = p.c_->FindByName(u"Music", &found);
  // The search must end at b although c has the same name and would answer. c's count of 1 is the
  // collection's own, so no reference was left on it either.
  p.Expect(r == ResultInvalidArgument && found == nullptr && c.references() == 1,
           "FindByName went on past a match whose name failed, or answered " + p.Word(r));
  if (r == ResultOk && found && found != reinterpret_cast<ICollectionItem*>(&p)) found->Release();
  p.Empty();
}

void NamesAndNodes(Paths& p) {
  devhost::MemoryService& memory = p.run_.host.memory();
  std::uint32_t length = 0;
  p.c_->SetName(u"Effects");
  // One name is held at this point. Replacing it must free one block for the one it takes, which
  // leaves the number of live blocks the same.
  const auto blocks = memory.stats().liveBlocks;
  p.c_->SetName(u"Hi");
  p.Expect(memory.stats().liveBlocks == blocks, "SetName kept the name it replaced");
  // FailNth counts from the host's first allocation, so one more than those made so far is the
  // very next one. ResetFailures follows at once to keep the fault to this single call.
  memory.FailNth(memory.stats().allocations + 1);
  const Result lost = p.c_->SetName(u"Lost");
  memory.ResetFailures();
  // The filler shows how far GetName writes: "Hi" and its NUL take three places, and the fourth
  // must still be '#'. The length, 2, leaves the NUL out.
  char16_t name[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  p.c_->GetName(name, &length);
  p.Expect(lost == ResultFailure && length == 2 && std::u16string(name, 4) == std::u16string(u"Hi\0#", 4),
           "SetName without memory answered " + p.Word(lost) + " and did not keep the name before");
  p.c_->SetName(u"");
  p.c_->GetName(nullptr, &length);
  p.Expect(length == 0, "SetName of the empty name left the length " + std::to_string(length));

  TestItem& a = p.Item(1);
  TestItem& b = p.Item(2);
  p.c_->Add(&a);
  // Both ways in must leave b without a reference when the node cannot be had; a count of 1 would
  // be a leak, since b is not in the list to be released later.
  for (int op = 0; op < 2; ++op) {
    memory.FailNth(memory.stats().allocations + 1);
    const Result r = op == 0 ? p.c_->Add(&b) : p.c_->InsertAt(0, &b);
    memory.ResetFailures();
    p.Expect(r == ResultFailure && b.references() == 0 && p.Ids() == std::vector<std::uint32_t>{1},
             std::string(op == 0 ? "Add" : "InsertAt(0)") + " without a node answered " + p.Word(r) +
                 " and left the items or the item's references changed");
  }
  // An item may call back into the collection from within a locked walk.
  std::uint32_t seen = 0;
  // GetItemId runs inside RemoveById's walk, so GetCount enters the collection again on the same
  // thread. A lock that cannot be entered twice would hang here. The count is still 1 because the
  // item has not been removed yet.
  a.onGetItemId = [&] { p.c_->GetCount(&seen); };
  p.c_->RemoveById(1);
  // The call-back refers to the local variable seen, and the item outlives this function in
  // items_.
  a.onGetItemId = nullptr;
  p.Expect(seen == 1, "an item's call back into the collection during RemoveById saw the count " +
                          std::to_string(seen));
  p.Empty();
}

}  // namespace

Findings CollectionPathsCheck(const ModuleUnderTest& m, const Wording& w) {
  Findings f;
  Rig run(m, w);
  ICodecIterator* it = nullptr;
  if (!Start(run, f, &it)) return f;
  ICodecInfo* info = nullptr;
  IItemCollection* collection = nullptr;
  // The tests run in order, so GetItemCollection is called only on a codec info that exists. The
  // failing branch releases what was obtained before it unloads.
  if (it->GetCodecInfo(0, &info) != ResultOk || !info || info->GetItemCollection(&collection) != ResultOk ||
      !collection) {
    f.Add("GetCodecInfo(0) and its GetItemCollection gave no collection");
    if (info) info->Release();
    it->Release();
    ExpectGivenBack(run, f);
    return f;
  }
  Paths p(collection, run, f);
  // The list's order is the running order, and each path relies on the one before it having
  // emptied the collection.
  for (auto path : {InsertPositions, Duplicates, IdAnswers, NameUnits, NameSearch, NamesAndNodes}) path(p);
  // The items still in it when it goes are released.
  TestItem& kept = p.Item(9);
  // Added twice, the item must lose two references when the collection goes, not one for each
  // distinct item.
  collection->Add(&kept);
  collection->Add(&kept);
  collection->Release();
  info->Release();
  f.Expect(kept.references() == 0, "the collection kept " + std::to_string(kept.references()) +
                                       " references on the items in it when it went");
  // Looks at the items of all the paths, so a reference leaked by an earlier one is named by its
  // item's id. Only items_ is used here: the collection that p points to has been released.
  for (const TestItem& item : p.items_) {
    f.Expect(item.references() == 0, "item " + std::to_string(item.id) + " keeps " +
                                         std::to_string(item.references()) + " references");
  }
  it->Release();
  ExpectGivenBack(run, f);
  f.Summary("positions, duplicates, the items' answers passed on, names in either unit, failing or without NUL, "
            "no memory, call-backs under its lock, items released when it goes");
  return f;
}

}  // namespace scenarios
