#include "scenarios/session.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "catalogue/flavor_catalogue.h"
#include "devhost/raw_calls.h"
#include "scenarios/refusals.h"

namespace scenarios {

using namespace brisa;
using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

Session::Session(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry, Judgement judgement)
    : host_(host), entry_(entry), judgement_(std::move(judgement)) {
  for (std::uint32_t id = 1; id <= 3; ++id) items_.emplace_back(id, u"item" + std::u16string(1, char16_t(u'0' + id)));
}

void Session::Expect(bool ok, const std::string& what) {
  if (!ok) problems.push_back(what);
}

// The codes a call documents, and the host's own where it passes them on.
bool Session::Code(Result r, std::initializer_list<Result> codes) const {
  return std::find(codes.begin(), codes.end(), r) != codes.end() ||
         (judgement_.hostCodes && r == devhost::kHostFailure);
}

void Session::Run() {
  const auto& word = judgement_.word;
  phase = Phase::Binding;
  ICodecIterator* it = SentinelPointer<ICodecIterator>();
  const Result made = entry_(&it, host_.provider(), host_.hostContext());
  Expect(made == ResultOk || made == ResultFailure, "QGetCodecIterator answered " + word(made));
  if (made != ResultOk) {
    Expect(it == SentinelPointer<ICodecIterator>(), "QGetCodecIterator failed and wrote its out-pointer");
    return;
  }
  if (!it || it == SentinelPointer<ICodecIterator>()) {
    problems.push_back("QGetCodecIterator answered success without an iterator");
    return;
  }
  iterator_ = it;
  phase = Phase::Iterator;
  std::uint32_t count = kSentinel;
  const Result counted = it->GetCodecCount(&count);
  Expect(counted == ResultOk && count != kSentinel, "GetCodecCount answered " + word(counted) + " or wrote nothing");
  if (count == kSentinel) count = 0;
  if (judgement_.exactAnswers) {
    Expect(count == 0 || count == FlavorCount, "GetCodecCount wrote " + std::to_string(count));
  }
  count = std::min<std::uint32_t>(count, judgement_.exactAnswers ? FlavorCount : 4096);
  seen.count = count;
  seen.records.resize(count);
  std::uint32_t length = kSentinel;
  const Result media = it->GetMediaTypeName(0, nullptr, &length);
  Expect(media == ResultOk && length != kSentinel, "GetMediaTypeName answered " + word(media) + " or wrote nothing");
  if (judgement_.exactAnswers) {
    Expect(length == ICodecIterator::kMediaTypeNameLength,
           "GetMediaTypeName wrote the length " + std::to_string(length));
  }
  for (std::uint32_t index = 0; index < count; ++index) {
    phase = Phase::MakingCodecInfo;
    ICodecInfo* info = SentinelPointer<ICodecInfo>();
    const Result r = it->GetCodecInfo(index, &info);
    const bool refusedCode =
        judgement_.refusal && judgement_.refusal->codecInfosAnswerTheHostsCode && r == devhost::kHostFailure;
    Expect(Code(r, {ResultOk, ResultFailure}) || refusedCode, "GetCodecInfo answered " + word(r));
    if (r != ResultOk) {
      Expect(info == SentinelPointer<ICodecInfo>(), "GetCodecInfo failed and wrote its out-pointer");
      continue;
    }
    if (!info || info == SentinelPointer<ICodecInfo>()) {
      problems.push_back("GetCodecInfo(" + std::to_string(index) + ") answered success without a codec info");
      continue;
    }
    info_ = info;
    phase = Phase::CodecInfo;
    Query(info, index);
    if (index == 0) UseCollectionAndDescription(info);
    phase = Phase::CodecInfoRelease;
    info_ = nullptr;
    info->Release();
  }
  phase = Phase::IteratorRelease;
  iterator_ = nullptr;
  it->Release();
  CheckItems();
}

void Session::ReleaseHeld() {
  if (collection_) collection_->Release();
  if (info_) info_->Release();
  if (iterator_) iterator_->Release();
  collection_ = nullptr;
  info_ = nullptr;
  iterator_ = nullptr;
}

void Session::CheckItems(const devhost::HostCall* raised) {
  for (const devhost::TestItem& item : items_) {
    const bool allowed = raised && *raised == devhost::HostCall{devhost::HostCallKind::ItemRelease, std::to_string(item.id)} &&
                         item.references() == 1;
    Expect(item.references() == 0 || allowed, "item " + std::to_string(item.id) + " keeps references");
  }
}

void Session::Query(ICodecInfo* info, std::uint32_t index) {
  const auto& word = judgement_.word;
  std::uint32_t length = kSentinel;
  Result r = info->GetName(nullptr, &length);
  Expect(r == ResultOk || r == ResultNotAvailable, "GetName answered " + word(r));
  if (r == ResultOk && length < 4096) {
    // The length is without the NUL: room for the name and its NUL, no more.
    std::u16string name(length + 1, u'#');
    Expect(info->GetName(name.data(), &length) == ResultOk && name[length] == 0, "GetName succeeded without a name");
  } else if (r != ResultOk) {
    Expect(length == 0, "GetName without a name wrote the length " + std::to_string(length));
  }
  std::uint32_t size = kSentinel;
  std::uint8_t record[kFormatRecordReportedSize];
  std::fill(std::begin(record), std::end(record), 0xAA);
  r = info->GetFormatRecord(record, &size);
  const bool documented = judgement_.recordNotFound ? Code(r, {ResultOk, ResultNotAvailable, ResultNotFound})
                                                    : Code(r, {ResultOk, ResultNotAvailable});
  const bool theTables = judgement_.refusal && judgement_.refusal->recordsAnswerTheTable;
  Expect(documented || theTables, "GetFormatRecord answered " + word(r));
  if (r == ResultOk) {
    Expect(size == kFormatRecordReportedSize, "GetFormatRecord succeeded with the size " + std::to_string(size));
    seen.records[index].assign(record, record + kFormatRecordBytesWritten);
    const Seen* reference = judgement_.reference;
    if (reference && index < reference->records.size() && !reference->records[index].empty()) {
      Expect(seen.records[index] == reference->records[index],
             "GetFormatRecord(" + std::to_string(index) + ") succeeded with another record");
    }
    if (judgement_.exactAnswers) {
      const FlavorEntry& flavor = FlavorCatalogue[index];
      Expect(std::string(reinterpret_cast<const char*>(record)) == flavor.fourCC &&
                 record[offsetof(FormatRecord, flavorNumber)] == flavor.flavorNumber &&
                 record[kFormatRecordBytesWritten] == 0xAA,
             "GetFormatRecord(" + std::to_string(index) + ") succeeded with a record not its flavor's");
    }
  } else {
    Expect(size == kSentinel && record[0] == 0xAA, "GetFormatRecord failed and wrote");
  }
  std::uint32_t value = kSentinel;
  r = info->GetIndex(&value);
  Expect(r == ResultOk && value == index, "GetIndex answered " + word(r) + " or wrote another position");
  if (!judgement_.everySlot) return;
  value = kSentinel;
  r = info->GetFormatFamilyName(0, nullptr, &value);
  Expect(r == ResultOk && value == ICodecInfo::kFormatFamilyNameLength,
         "GetFormatFamilyName answered " + word(r) + " with the length " + std::to_string(value));
  value = kSentinel;
  r = info->Operation10(0, 0, &value);
  Expect(r == ResultOk && value == 1, "Operation10 answered " + word(r) + " and wrote " + std::to_string(value));
  r = info->Operation9();
  Expect(r == ResultNotImplemented, "Operation9 answered " + word(r));
}

void Session::UseCollectionAndDescription(ICodecInfo* info) {
  const auto& word = judgement_.word;
  IItemCollection* collection = SentinelPointer<IItemCollection>();
  const Result got = info->GetItemCollection(&collection);
  Expect(got == ResultOk, "GetItemCollection answered " + word(got));
  if (got != ResultOk) return;
  if (!collection || collection == SentinelPointer<IItemCollection>()) {
    problems.push_back("GetItemCollection answered success without a collection");
    return;
  }
  collection_ = collection;
  phase = Phase::Collection;
  std::uint32_t added = 0;
  for (devhost::TestItem& item : items_) {
    const Result r = CallSlot<Result>(collection, IItemCollection::Slot::Add, static_cast<ICollectionItem*>(&item));
    Expect(r == ResultOk || r == ResultFailure, "Add answered " + word(r));
    added += r == ResultOk;
  }
  std::uint32_t count = kSentinel;
  Expect(collection->GetCount(&count) == ResultOk && count == added,
         "GetCount after " + std::to_string(added) + " adds wrote " + std::to_string(count));
  ICollectionItem* found = nullptr;
  Result r = collection->FindById(items_[0].id, &found);
  Expect(r == ResultOk || r == ResultNotFound, "FindById answered " + word(r));
  if (r == ResultOk && found) found->Release();
  found = nullptr;
  r = collection->FindByName(u"item2", &found);
  Expect(r == ResultOk || r == ResultInvalidArgument, "FindByName answered " + word(r));
  if (r == ResultOk && found) {
    if (judgement_.exactAnswers) {
      Expect(found == static_cast<ICollectionItem*>(&items_[1]), "FindByName found another item");
    }
    found->Release();
  }
  const Result named = CallSlot<Result>(collection, IItemCollection::Slot::SetName, u"named");
  Expect(named == ResultOk || named == ResultFailure, "SetName answered " + word(named));
  std::uint32_t length = kSentinel;
  collection->GetName(nullptr, &length);
  Expect(length == (named == ResultOk ? 5u : 0u),
         "SetName answered " + word(named) + " and the name's length is " + std::to_string(length));
  if (judgement_.everySlot) {
    r = CallSlot<Result>(collection, IItemCollection::Slot::RemoveById, items_[2].id);
    Expect(r == ResultOk, "RemoveById answered " + word(r));
  }
  // Bounded by the adds: a collection that answers success for ever ends too.
  while (CallSlot<Result>(collection, IItemCollection::Slot::RemoveAt, 0u) == ResultOk && added--) {
  }
  phase = Phase::CollectionRelease;
  collection_ = nullptr;
  collection->Release();
  UseDescription(info);
}

void Session::UseDescription(ICodecInfo* info) {
  const auto& word = judgement_.word;
  phase = Phase::Description;
  // Every slot: twice, the second giving the first text back.
  const std::u16string descriptions[] = {u"text", u"second"};
  for (std::size_t n = 0; n < (judgement_.everySlot ? 2u : 1u); ++n) {
    const std::u16string& description = descriptions[n];
    const Result set = info->SetDescription(description.c_str());
    Expect(set == ResultOk || set == ResultFalse, "SetDescription answered " + word(set));
    char16_t text[8];
    std::uint32_t length = kSentinel;
    Expect(info->GetDescription(judgement_.everySlot ? text : nullptr, &length) == ResultOk, "GetDescription failed");
    Expect(length == (set == ResultOk ? description.size() + 1 : 0u), "SetDescription answered " + word(set) +
                                                                           " and the description's length is " +
                                                                           std::to_string(length));
  }
}

}  // namespace scenarios
