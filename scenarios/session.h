// One checking full host session, as the fault sweeps and the validator's
// levels 3 and 4 run it again and again: bind, every codec info asked
// everything, the first one's collection and description used, all
// released. What it holds to is passed in (the judgement); what it saw is
// kept, for a reference run to hold later sessions to.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "devhost/dev_host.h"
#include "devhost/loaded_module.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"

namespace scenarios {

// Where the session is, for the attribution of a host call and of a host
// exception that passes out of it. Each caller names the phases its own way.
enum class Phase {
  Binding,           // QGetCodecIterator
  Iterator,          // the iterator's count and media type
  MakingCodecInfo,   // GetCodecInfo
  CodecInfo,         // a codec info asked everything
  Collection,        // the first codec info's collection used
  CollectionRelease,
  Description,       // the first codec info's description set and read
  CodecInfoRelease,
  IteratorRelease,
  Unload,            // set by a caller that unloads within the session's record
};

// What a session that nothing failed saw.
struct Seen {
  std::uint32_t count = 0;
  std::vector<std::vector<std::uint8_t>> records;  // by position; empty where none came
};

struct Refusal;

struct Judgement {
  // How a result code reads in a problem ("0x80004005", "ResultFailure"); required.
  std::function<std::string(brisa::Result)> word;
  // Whether the host's own failure code counts as documented where a call
  // passes it on (the host refusing or raising).
  bool hostCodes = false;
  // Whether GetFormatRecord may answer ResultNotFound (a string table that
  // finds no text); otherwise only ResultOk or ResultNotAvailable.
  bool recordNotFound = true;
  // Records to hold each position's to; null for none.
  const Seen* reference = nullptr;
  // Hold the answers to their exact values: the catalogue's count and
  // records (nothing written past a record's bytes), the contract's length
  // of the media type's name, the very item found by name.
  bool exactAnswers = false;
  // The way the host refuses, when it does (scenarios/refusals.h): what the
  // refusal makes the module answer beyond a session's codes is documented
  // too. Null for none.
  const Refusal* refusal = nullptr;
  // Ask also the slots a host's own session leaves alone: the family name,
  // Operation9 and Operation10, the collection's RemoveById, and a second
  // description (which gives the first back).
  bool everySlot = false;
};

class Session {
 public:
  Session(devhost::DevHost& host, devhost::QGetCodecIteratorFunction entry, Judgement judgement);

  std::vector<std::string> problems;
  Seen seen;
  Phase phase = Phase::Binding;

  // A host exception passes out of Run after the objects held were noted,
  // so that ReleaseHeld can give them back.
  void Run();
  // Gives back what a session cut short by an exception still holds.
  void ReleaseHeld();
  // Every host item given back; `raised`: the host call that raised in place
  // of its work, an item whose Release it was may keep that one reference.
  void CheckItems(const devhost::HostCall* raised = nullptr);

 private:
  void Expect(bool ok, const std::string& what);
  bool Code(brisa::Result r, std::initializer_list<brisa::Result> codes) const;
  void Query(brisa::ICodecInfo* info, std::uint32_t index);
  void UseCollectionAndDescription(brisa::ICodecInfo* info);
  void UseDescription(brisa::ICodecInfo* info);

  devhost::DevHost& host_;
  devhost::QGetCodecIteratorFunction entry_;
  Judgement judgement_;
  std::deque<devhost::TestItem> items_;
  brisa::ICodecIterator* iterator_ = nullptr;
  brisa::ICodecInfo* info_ = nullptr;
  brisa::IItemCollection* collection_ = nullptr;
};

// A host call as a reference session made it, with the session's phase.
struct PhasedCall {
  Phase phase;
  devhost::HostCall call;
};

}  // namespace scenarios
