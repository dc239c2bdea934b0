/*
 * Builds ordered tables of calls made by slot number on an interface, each with the answers it may
 * give and the rules its out-parameters must meet, and runs a table against one object to collect
 * a text for what did not hold. Small helpers make rules and cases, and the table builders chain
 * them. SlotRun puts sentinels into a shared Outs before a call, so that an untouched
 * out-parameter can be told from a written one. Cases change the object, and some read what an
 * earlier one left, so a table must run front to back on one SlotRun.
 */
#include "scenarios/slot_cases.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "devhost/raw_calls.h"
#include "devhost/test_item.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"

namespace scenarios {

using namespace brisa;
using devhost::CallSlot;
using devhost::kSentinel;
using devhost::SentinelPointer;

// Names a single expected answer; for a case that accepts several, SlotRun::Run passes the first
// of them.
std::string Answered(const std::string& call, Result got, Result expected, const ResultNamer& name) {
  return call + " answered " + name(got) + ", expected " + name(expected);
}

// The default text of Nothing, for a refused call that wrote something all the same.
std::string Unwritten(const std::string& call, Result got, const ResultNamer& name) {
  return call + " answered " + name(got) + " but wrote its out-parameter, which must stay as it was";
}

namespace {

// A problem's text from a pattern: {call}, {answer}, {value} and {position}
// stand for the case's.
Text Say(std::string pattern) {
  // The pattern is captured by value because the returned function is called long after Say has
  // returned, when a case fails.
  return [pattern](const Said& s) {
    std::string text;
    for (std::size_t i = 0; i < pattern.size();) {
      // A brace that is never closed gives npos here too, so it is copied as an ordinary character
      // instead of starting a key.
      const std::size_t end = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
      if (end == std::string::npos) {
        text += pattern[i++];
        continue;
      }
      // For "{value}" at position 4, end is 10 and the key is the 5 characters from position 5,
      // "value".
      const std::string key = pattern.substr(i + 1, end - i - 1);
      // A key that matches none of these adds nothing, and the scan still jumps past its closing
      // brace, so a misspelt key vanishes from the text.
      if (key == "call") text += s.call;
      if (key == "answer") text += s.name(s.answer);
      if (key == "value") text += std::to_string(s.outs.value);
      if (key == "position") text += std::to_string(s.outs.position);
      i = end + 1;
    }
    return text;
  };
}

using Holds = std::function<bool(Result, const Outs&)>;

// What a case may write. A rule without a text counts only towards the
// case's joined problem.
Written Rule(Holds holds, std::string problem = "") {
  // An empty Text tests false in SlotRun::Run, which is how a rule without words is told apart.
  // Run looks at such a rule only while working out a joined problem, so on a case without a
  // joined text it would not be tested at all.
  return {std::move(holds), problem.empty() ? Text() : Say(std::move(problem))};
}
// Every out-parameter keeps its sentinel.
Written Nothing(std::string problem = "") {
  // The problem is passed on as a copy, since it is looked at again below to decide whether the
  // default text is needed.
  Written w = Rule(
      [](Result, const Outs& o) {
        // Looks at the value, the first character of the text and the object. These are the
        // sentinels Run sets just before the call, so a change can only come from the case's own
        // call.
        return o.value == kSentinel && o.text[0] == u'#' && o.object == SentinelPointer<void>();
      },
      problem);
  // Without words of its own the rule still gets a text, so unlike the other helpers Nothing() is
  // reported by itself and does not need a joined case.
  if (problem.empty()) w.problem = [](const Said& s) { return Unwritten(s.call, s.answer, s.name); };
  return w;
}
// Holds or fails whatever the call answered. A value that was not written is still the sentinel
// and so fails too.
Written Value(std::uint32_t expected, std::string problem = "") {
  return Rule([expected](Result, const Outs& o) { return o.value == expected; }, std::move(problem));
}
// Passes when the call did not answer ResultOk: the wrong answer is already reported by itself,
// and a second problem about the value would add nothing.
Written ValueWhenOk(std::uint32_t expected, std::string problem) {
  return Rule([expected](Result r, const Outs& o) { return r != ResultOk || o.value == expected; }, std::move(problem));
}
// For calls that write a position besides an object; the position has its own sentinel, so a call
// that leaves it alone fails here.
Written Position(std::uint32_t expected, std::string problem) {
  return Rule([expected](Result, const Outs& o) { return o.position == expected; }, std::move(problem));
}
// The text's NUL is its `characters`th character, and the one after is the
// caller's.
Written NulAt(std::uint32_t characters, std::string problem = "") {
  // With 5 characters, text[4] must be 0 and text[5] still the u'#' of the fill, which shows both
  // that the copy was ended and that it stopped there. The number includes the NUL, so it must be
  // at least 1: with 0 the unsigned index would wrap.
  return Rule([characters](Result, const Outs& o) { return o.text[characters - 1] == 0 && o.text[characters] == u'#'; },
              std::move(problem));
}
// The text starts with `text` (its NUL and the caller's character after).
Written Copied(std::u16string text, std::string problem) {
  // Compares by length and not up to a NUL, so the expected text can hold the NUL and the
  // untouched u'#' behind it as ordinary characters.
  return Rule([text](Result, const Outs& o) { return std::u16string(o.text, text.size()) == text; },
              std::move(problem));
}
// Null and the sentinel both fail: the one means the call wrote nothing useful, the other that it
// did not write.
Written AnObject(std::string problem = "") {
  return Rule([](Result, const Outs& o) { return o.object && o.object != SentinelPointer<void>(); },
              std::move(problem));
}
// Run starts the object at the sentinel, so null here proves that the call wrote it and did not
// merely leave the pointer alone.
Written NullWritten(std::string problem = "") {
  return Rule([](Result, const Outs& o) { return o.object == nullptr; }, std::move(problem));
}
// Compares addresses, so an equal but different object does not pass.
Written This(const void* object, std::string problem) {
  return Rule([object](Result, const Outs& o) { return o.object == object; }, std::move(problem));
}

// True only for a successful call that wrote a real pointer. Releasing after anything else could
// mean calling through null or through the sentinel.
bool Handed(Result r, const Outs& o) { return r == ResultOk && o.object && o.object != SentinelPointer<void>(); }
// Calls Release by its slot in IHostUnknown, so it needs no knowledge of which interface the
// pointer is for. The count that comes back is dropped.
void GiveBack(void* object) { CallSlot<std::uint32_t>(object, IHostUnknown::Slot::Release); }
// Releases what a successful call handed out.
void GiveBackHanded(const Said& s, Outs& o, std::vector<std::string>&) {
  // Run calls this once the rules have been judged, so they can still compare the pointer. Without
  // it each successful call would leave one reference behind.
  if (Handed(s.answer, o)) GiveBack(o.object);
}

// An empty list of answers means that the answer is not judged. Flags, the joined text and the
// hooks keep their defaults until one of the wrappers below sets them.
SlotCase Case(std::size_t slot, std::string call, std::function<Result(const void*, Outs&)> make,
              std::vector<Result> answers, std::vector<Written> writes = {}) {
  SlotCase c;
  c.slot = slot;
  c.call = std::move(call);
  c.make = std::move(make);
  c.answers = std::move(answers);
  c.writes = std::move(writes);
  return c;
}
// A slot that takes opaque values only: `make` calls it on the object.
template <class Make>
SlotCase Plain(std::size_t slot, std::string call, Result answer, Make make) {
  // The Outs is not handed on to `make`, and the case has no rules, so the answer is the whole of
  // what is judged.
  return Case(slot, std::move(call), [make](const void* object, Outs&) { return make(object); }, {answer});
}
// Only marks the case: SlotRun::Run judges it and words its problems as it does for the others.
SlotCase Reported(SlotCase c) {
  c.reported = true;
  return c;
}
// RunSlotCases passes over a case marked so; it runs only for a caller that hands it to
// SlotRun::Run itself.
SlotCase TestOnly(SlotCase c) {
  c.testOnly = true;
  return c;
}
// Replaces the standard text about the answer. A wrong answer and a failed rule without words then
// give one problem between them, while rules that have a text are still reported separately.
SlotCase Joined(SlotCase c, Text text) {
  c.joined = std::move(text);
  return c;
}
// The hook's type is taken from the SlotCase member, so the two cannot drift apart.
SlotCase After(SlotCase c, decltype(SlotCase::after) after) {
  c.after = std::move(after);
  return c;
}

// "X answered R", and " and wrote no count" when it did not.
Text AnsweredCount(std::string call) {
  // The sentinel still being in the value is what tells "wrote no count" from a count that was
  // merely unexpected.
  return [call](const Said& s) {
    return call + " answered " + s.name(s.answer) + (s.outs.value == kSentinel ? " and wrote no count" : "");
  };
}

// The typed nulls give CallSlot an argument of the parameter's own pointer type, where a bare
// nullptr would have the type std::nullptr_t.
auto* const kNone32 = static_cast<std::uint32_t*>(nullptr);
auto* const kNoText = static_cast<char16_t*>(nullptr);
const Opaque kOpaque{0};

}  // namespace

// `count` is the number of codecs the caller expects and serves only to choose the indices for
// GetCodecInfo. With 2, the indices 2, 3 and 0xFFFFFFFF must be refused and 1 must be handed out.
// The number GetCodecCount writes is not compared with it.
SlotTable IteratorCases(std::uint32_t count) {
  using S = ICodecIterator::Slot;
  // Used below both as the length the slot reports and as the number of characters it copies, so
  // it includes the NUL.
  constexpr std::uint32_t kNameLength = ICodecIterator::kMediaTypeNameLength;
  SlotTable t;
  auto& c = t.cases;
  // Any count passes as long as one was written. The rule has no words, so a wrong answer and a
  // missing count come out as one problem.
  c.push_back(Joined(Case(S::GetMediaTypeCount, "GetMediaTypeCount",
                          [](const void* i, Outs& o) { return CallSlot<Result>(i, S::GetMediaTypeCount, &o.value); },
                          {ResultOk}, {Rule([](Result, const Outs& o) { return o.value != kSentinel; })}),
                     AnsweredCount("GetMediaTypeCount")));
  c.push_back(Case(S::GetMediaTypeCount, "GetMediaTypeCount(null)",
                   [](const void* i, Outs&) { return CallSlot<Result>(i, S::GetMediaTypeCount, kNone32); },
                   {ResultInvalidPointer}));
  // A null text asks for the length alone and is not an error. The joined text shows the answer
  // and the length together, whichever of them was wrong.
  c.push_back(Joined(
      Case(S::GetMediaTypeName, "GetMediaTypeName(0, null)",
           [](const void* i, Outs& o) { return CallSlot<Result>(i, S::GetMediaTypeName, 0u, kNoText, &o.value); },
           {ResultOk}, {Value(kNameLength)}),
      Say("GetMediaTypeName(0, null) answered {answer} and the length {value}")));
  c.push_back(
      Joined(Case(S::GetMediaTypeName, "GetMediaTypeName(0)",
                  [](const void* i, Outs& o) { return CallSlot<Result>(i, S::GetMediaTypeName, 0u, o.text, &o.value); },
                  {ResultOk}, {Value(kNameLength), NulAt(kNameLength)}),
             Say("GetMediaTypeName(0) did not copy " + std::to_string(kNameLength) +
                 " characters with the NUL and no more")));
  // 1 is the first index past the only name expected, 0x80000000 would turn negative in a signed
  // comparison, and 0xFFFFFFFF would read as -1.
  for (const auto& [index, call] :
       {std::pair{1u, "GetMediaTypeName(0x00000001)"}, std::pair{0x80000000u, "GetMediaTypeName(0x80000000)"},
        std::pair{0xFFFFFFFFu, "GetMediaTypeName(0xFFFFFFFF)"}}) {
    c.push_back(Case(S::GetMediaTypeName, call,
                     [index = index](const void* i, Outs& o) {
                       return CallSlot<Result>(i, S::GetMediaTypeName, index, o.text, &o.value);
                     },
                     {ResultInvalidIndex}, {Nothing()}));
  }
  // The length is tested before the index.
  for (std::uint32_t index : {0u, 1u}) {
    // Index 1 gives ResultInvalidIndex when a length is supplied, as the loop above expects, so
    // ResultInvalidPointer for it here shows which test comes first.
    c.push_back(Case(
        S::GetMediaTypeName, "GetMediaTypeName(" + std::to_string(index) + ", null length)",
        [index](const void* i, Outs& o) { return CallSlot<Result>(i, S::GetMediaTypeName, index, o.text, kNone32); },
        {ResultInvalidPointer}));
  }
  c.push_back(Case(S::Operation5, "Operation5",
                   [](const void* i, Outs&) { return CallSlot<Result>(i, S::Operation5, Opaque{7}); }, {ResultOk}));
  c.push_back(
      Case(S::Operation6, "Operation6",
           [](const void* i, Outs&) { return CallSlot<Result>(i, S::Operation6, Opaque{1}, Opaque{2}, Opaque{3}); },
           {ResultOk}));
  c.push_back(Joined(Case(S::GetCodecCount, "GetCodecCount",
                          [](const void* i, Outs& o) { return CallSlot<Result>(i, S::GetCodecCount, &o.value); },
                          {ResultOk}, {Rule([](Result, const Outs& o) { return o.value != kSentinel; })}),
                     AnsweredCount("GetCodecCount")));
  c.push_back(Case(S::GetCodecCount, "GetCodecCount(null)",
                   [](const void* i, Outs&) { return CallSlot<Result>(i, S::GetCodecCount, kNone32); },
                   {ResultInvalidPointer}));
  c.push_back(
      Case(S::GetCodecInfo, "GetCodecInfo(0, null)",
           [](const void* i, Outs&) { return CallSlot<Result>(i, S::GetCodecInfo, 0u, static_cast<void**>(nullptr)); },
           {ResultInvalidPointer}));
  // The first index past the end, the one after it and the largest possible one. With a count of 0
  // the first of them is index 0.
  for (std::uint32_t index : {count, count + 1, 0xFFFFFFFFu}) {
    // An object that accepts such an index by mistake would hand out a reference, and the hook
    // gives it back so that the failure does not also upset later counts.
    c.push_back(
        After(Case(S::GetCodecInfo, "GetCodecInfo(" + std::to_string(index) + ") past the end",
                   [index](const void* i, Outs& o) { return CallSlot<Result>(i, S::GetCodecInfo, index, &o.object); },
                   {ResultInvalidIndex}, {Nothing()}),
              GiveBackHanded));
  }
  // For an empty iterator there is no last codec, and count - 1 would wrap to 0xFFFFFFFF.
  if (count) {
    SlotCase last = After(Joined(Case(S::GetCodecInfo, "GetCodecInfo(last)",
                                      [count](const void* i, Outs& o) {
                                        return CallSlot<Result>(i, S::GetCodecInfo, count - 1, &o.object);
                                      },
                                      {ResultOk}, {AnObject()}),
                                 Say("GetCodecInfo(last) answered {answer}")),
                          GiveBackHanded);
    // No wrapper sets this flag, so the case is built first, marked here and then moved into the
    // table.
    last.callsTheHost = true;
    c.push_back(std::move(last));
  }
  return t;
}

// `index` is the position GetIndex must report. Order counts in two places: the full GetName case
// relies on the length request just before it, and the GetDescription cases rely on the
// SetDescription before them.
SlotTable CodecInfoCases(std::uint32_t index) {
  using S = ICodecInfo::Slot;
  constexpr std::uint32_t kFamilyLength = ICodecInfo::kFormatFamilyNameLength;
  // A short name for the many slots below that take only opaque values. It takes the name `o`, so
  // the Outs parameter is called `out` in this table.
  const Opaque o = kOpaque;
  SlotTable t;
  auto& c = t.cases;
  c.push_back(Case(S::GetFormatFamilyCount, "GetFormatFamilyCount",
                   [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatFamilyCount, &out.value); },
                   {ResultOk}, {Value(1, "GetFormatFamilyCount wrote {value}")}));
  c.push_back(Case(S::GetFormatFamilyCount, "GetFormatFamilyCount(null)",
                   [](const void* i, Outs&) { return CallSlot<Result>(i, S::GetFormatFamilyCount, kNone32); },
                   {ResultInvalidArgument}));
  // The length reported is the same constant that the next case uses for the characters copied, so
  // it counts the NUL.
  c.push_back(Case(
      S::GetFormatFamilyName, "GetFormatFamilyName(0, null)",
      [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatFamilyName, 0u, kNoText, &out.value); },
      {ResultOk}, {Value(kFamilyLength, "GetFormatFamilyName(0, null) wrote the length {value}")}));
  c.push_back(Case(
      S::GetFormatFamilyName, "GetFormatFamilyName(0)",
      [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatFamilyName, 0u, out.text, &out.value); },
      {ResultOk},
      {NulAt(kFamilyLength,
             "GetFormatFamilyName(0) copied other than " + std::to_string(kFamilyLength) + " characters")}));
  // 1 is the first index past the single family that GetFormatFamilyCount must report.
  for (const auto& [family, call] :
       {std::pair{1u, "GetFormatFamilyName(0x00000001)"}, std::pair{0xFFFFFFFFu, "GetFormatFamilyName(0xFFFFFFFF)"}}) {
    c.push_back(Case(S::GetFormatFamilyName, call,
                     [family = family](const void* i, Outs& out) {
                       return CallSlot<Result>(i, S::GetFormatFamilyName, family, out.text, &out.value);
                     },
                     {ResultInvalidIndex}, {Nothing()}));
  }
  // Both arguments are bad here. A bad index alone gives ResultInvalidIndex, so
  // ResultInvalidArgument shows that the length is tested first.
  c.push_back(TestOnly(
      Case(S::GetFormatFamilyName, "GetFormatFamilyName(5, null length)",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatFamilyName, 5u, out.text, kNone32); },
           {ResultInvalidArgument})));
  c.push_back(
      Case(S::GetFormatFamilyName, "GetFormatFamilyName(0, null length)",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatFamilyName, 0u, out.text, kNone32); },
           {ResultInvalidArgument}));
  c.push_back(Plain(S::Operation5, "Operation5", ResultOk,
                    [](const void* i) { return CallSlot<Result>(i, S::Operation5, Opaque{1}); }));

  // A codec info without a name answers ResultNotAvailable and the length 0.
  c.push_back(Joined(Case(S::GetName, "GetName(null)",
                          [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetName, kNoText, &out.value); },
                          {ResultOk, ResultNotAvailable},
                          {Rule([](Result r, const Outs& out) { return r != ResultNotAvailable || out.value == 0; },
                                "GetName without a name wrote the length {value}")}),
                     Say("GetName(null) answered {answer}")));
  // The length written here leaves out the NUL: for a name of 5 characters the value is 5, text[5]
  // must be 0 and text[6] still u'#'. The bound of 62 is tested first, so an unwritten or wild
  // value ends the test before it is used as an index.
  SlotCase named =
      Case(S::GetName, "GetName",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetName, out.text, &out.value); }, {ResultOk},
           {Rule(
               [](Result, const Outs& out) {
                 return out.value < 62 && out.text[out.value] == 0 && out.text[out.value + 1] == u'#';
               },
               "GetName copied other than the name and its NUL")});
  // Run calls this before it resets the Outs, so `out.value` is still the length from the
  // GetName(null) case. That case must therefore stay directly in front. A name of 59 characters
  // is copied and one of 60 is skipped, which leaves room for the NUL and the character after it.
  named.onlyAfter = [](Result previous, const Outs& out) { return previous == ResultOk && out.value < 60; };
  c.push_back(std::move(named));
  c.push_back(Reported(Case(S::GetName, "GetName(null length)",
                            [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetName, out.text, kNone32); },
                            {ResultInvalidPointer})));

  // Although the slot is not implemented it must still write 0, so the caller does not go on with
  // what was in its variable.
  c.push_back(Case(S::Operation7, "Operation7",
                   [](const void* i, Outs& out) { return CallSlot<Result>(i, S::Operation7, kOpaque, &out.value); },
                   {ResultNotImplemented}, {Value(0, "Operation7 wrote {value}, not 0")}));
  c.push_back(Reported(Case(S::Operation7, "Operation7(null)",
                            [](const void* i, Outs&) { return CallSlot<Result>(i, S::Operation7, kOpaque, kNone32); },
                            {ResultInvalidPointer})));
  // Ties the object to the place it was fetched from: the caller's index must come back.
  c.push_back(Case(S::GetIndex, "GetIndex",
                   [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetIndex, &out.value); }, {ResultOk},
                   {Value(index, "GetIndex wrote {value}, expected " + std::to_string(index))}));
  // Unlike the other counts and lengths here, a null pointer is accepted and answered with
  // ResultOk.
  c.push_back(Case(S::GetIndex, "GetIndex(null)",
                   [](const void* i, Outs&) { return CallSlot<Result>(i, S::GetIndex, kNone32); }, {ResultOk}));
  c.push_back(Reported(Plain(S::Operation9, "Operation9", ResultNotImplemented,
                             [](const void* i) { return CallSlot<Result>(i, S::Operation9); })));

  c.push_back(
      Case(S::Operation10, "Operation10(0)",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::Operation10, 0u, kOpaque, &out.value); },
           {ResultOk}, {Value(1, "Operation10(0) wrote {value}")}));
  c.push_back(
      Reported(Case(S::Operation10, "Operation10(0, null)",
                    [](const void* i, Outs&) { return CallSlot<Result>(i, S::Operation10, 0u, kOpaque, kNone32); },
                    {ResultInvalidPointer})));
  c.push_back(Reported(
      Case(S::Operation10, "Operation10(1)",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::Operation10, 1u, kOpaque, &out.value); },
           {ResultInvalidIndex})));
  // With a valid pointer the index 1 gives ResultInvalidIndex, so this answer shows that the
  // pointer is tested before the index.
  c.push_back(TestOnly(
      Reported(Case(S::Operation10, "Operation10(1, null)",
                    [](const void* i, Outs&) { return CallSlot<Result>(i, S::Operation10, 1u, kOpaque, kNone32); },
                    {ResultInvalidPointer}))));

  // Nothing is read or written through Operation11's pointer.
  const auto operation11 = [](std::uint32_t first, std::uint32_t second, bool null) {
    // Returns a ready call for the given arguments. They are captured by value because the call is
    // made after this lambda has returned. The cast gives both branches of the conditional the
    // type void*.
    return [=](const void* i, Outs& out) {
      return CallSlot<Result>(i, S::Operation11, first, second, null ? nullptr : static_cast<void*>(&out.untouched));
    };
  };
  c.push_back(Case(S::Operation11, "Operation11(0, 0)", operation11(0, 0, false), {ResultOk}));
  c.push_back(Reported(Case(S::Operation11, "Operation11(1, 0)", operation11(1, 0, false), {ResultInvalidIndex})));
  c.push_back(Reported(Case(S::Operation11, "Operation11(0, 1)", operation11(0, 1, false), {ResultInvalidIndex})));
  // This call gets a null pointer, so the rule really speaks for the Operation11 cases before it,
  // which did get the address of `untouched`. SlotRun sets that field once and Run never resets
  // it, so a write by any of them is still visible. The case must stay behind them.
  c.push_back(Reported(Case(S::Operation11, "Operation11(null)", operation11(0, 0, true), {ResultInvalidPointer},
                            {Rule([](Result, const Outs& out) { return out.untouched == kSentinel; },
                                  "Operation11 wrote through its pointer")})));
  // Both indices and the pointer are bad; the pointer must win, as it does for Operation10.
  c.push_back(TestOnly(
      Reported(Case(S::Operation11, "Operation11(1, 1, null)", operation11(1, 1, true), {ResultInvalidPointer}))));

  c.push_back(
      After(Case(S::GetItemCollection, "GetItemCollection",
                 [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetItemCollection, &out.object); },
                 {ResultOk}, {AnObject("GetItemCollection wrote no collection")}),
            [](const Said&, Outs& out, std::vector<std::string>&) {
              // Unlike GiveBackHanded this does not look at the answer: whenever a real pointer
              // was written it is released, even beside an unexpected answer.
              if (out.object && out.object != SentinelPointer<void>()) GiveBack(out.object);
            }));
  c.push_back(Reported(
      Case(S::GetItemCollection, "GetItemCollection(null)",
           [](const void* i, Outs&) { return CallSlot<Result>(i, S::GetItemCollection, static_cast<void**>(nullptr)); },
           {ResultInvalidPointer})));
  c.push_back(Plain(S::Operation13, "Operation13", ResultOk,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation13, o); }));
  c.push_back(Plain(S::Operation14, "Operation14", ResultOk,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation14, o); }));
  c.push_back(Plain(S::Operation15, "Operation15", ResultNotImplemented, [o](const void* i) {
    return CallSlot<Result>(i, S::Operation15, o, o, o, o, o, o, o, o, o, o, o, o);
  }));
  c.push_back(Plain(S::Operation16, "Operation16", ResultNotImplemented,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation16, o, o, o, o, o); }));
  c.push_back(Plain(S::Operation17, "Operation17", ResultNotImplemented,
                    [](const void* i) { return CallSlot<Result>(i, S::Operation17); }));
  c.push_back(Plain(S::Operation18, "Operation18", ResultNotImplemented,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation18, o); }));

  // Asks for the size alone. The rule is silent after a wrong answer, so such a case gives one
  // problem and not two.
  c.push_back(Case(S::GetFormatRecord, "GetFormatRecord(null record)",
                   [](const void* i, Outs& out) {
                     return CallSlot<Result>(i, S::GetFormatRecord, static_cast<std::uint8_t*>(nullptr), &out.value);
                   },
                   {ResultOk},
                   {ValueWhenOk(kFormatRecordReportedSize, "GetFormatRecord wrote the size {value}, expected " +
                                                               std::to_string(kFormatRecordReportedSize))}));
  // The record's 13 bytes and not the caller's bytes after them.
  c.push_back(Case(
      S::GetFormatRecord, "GetFormatRecord(null size)",
      [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatRecord, out.record, kNone32); }, {ResultOk},
      {Rule(
          [](Result, const Outs& out) {
            // Run fills the record with 0xAA before the call, so any other byte behind the written
            // part was put there by the slot. What stands in the written part is not judged.
            return std::all_of(out.record + kFormatRecordBytesWritten, std::end(out.record),
                               [](std::uint8_t b) { return b == 0xAA; });
          },
          "GetFormatRecord wrote past the record's " + std::to_string(kFormatRecordBytesWritten) + " bytes")}));
  c.push_back(TestOnly(
      Case(S::GetFormatRecord, "GetFormatRecord",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetFormatRecord, out.record, &out.value); },
           {ResultOk})));
  c.push_back(TestOnly(Case(S::GetFormatRecord, "GetFormatRecord(null, null)",
                            [](const void* i, Outs&) {
                              return CallSlot<Result>(i, S::GetFormatRecord, static_cast<std::uint8_t*>(nullptr),
                                                      kNone32);
                            },
                            {ResultOk})));
  c.push_back(Plain(S::Operation20, "Operation20", ResultNotImplemented,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation20, o, o); }));

  // Leaves "text" in the object for the three GetDescription cases that follow.
  c.push_back(Plain(S::SetDescription, "SetDescription", ResultOk,
                    [](const void* i) { return CallSlot<Result>(i, S::SetDescription, u"text"); }));
  // The length is 5 for a text of 4 characters because the NUL is counted here, while GetName
  // leaves it out.
  c.push_back(Case(S::GetDescription, "GetDescription(null)",
                   [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetDescription, kNoText, &out.value); },
                   {ResultOk}, {Value(5, "GetDescription wrote the length {value}, not 5")}));
  // The 6 characters compared are the four letters, the NUL and the u'#' of the fill. The explicit
  // length is needed, since a string built from the literal alone would end at its NUL.
  c.push_back(
      Case(S::GetDescription, "GetDescription",
           [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetDescription, out.text, &out.value); },
           {ResultOk}, {Copied(std::u16string(u"text\0#", 6), "GetDescription copied other than the text")}));
  // A missing length gives ResultFalse here, where GetName gives ResultInvalidPointer.
  c.push_back(
      Reported(Case(S::GetDescription, "GetDescription(null length)",
                    [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetDescription, out.text, kNone32); },
                    {ResultFalse})));
  // Null is a valid argument and clears the text, which the next case confirms through the length.
  c.push_back(Plain(S::SetDescription, "SetDescription(null)", ResultOk, [](const void* i) {
    return CallSlot<Result>(i, S::SetDescription, static_cast<const char16_t*>(nullptr));
  }));
  // The answer list is empty, so any answer passes and only the length 0 is judged; with no
  // description there is not even a NUL to count.
  c.push_back(Case(S::GetDescription, "GetDescription after SetDescription(null)",
                   [](const void* i, Outs& out) { return CallSlot<Result>(i, S::GetDescription, kNoText, &out.value); },
                   {}, {Value(0, "GetDescription after SetDescription(null) wrote {value}")}));
  c.push_back(Reported(Plain(S::Operation23, "Operation23", ResultFalse,
                             [o](const void* i) { return CallSlot<Result>(i, S::Operation23, o); })));
  c.push_back(Reported(Plain(S::Operation24, "Operation24", ResultFalse,
                             [o](const void* i) { return CallSlot<Result>(i, S::Operation24, o); })));
  c.push_back(Plain(S::Operation25, "Operation25", ResultOk,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation25, o); }));
  // The out-pointer is the address of `untouched`, so the slot has somewhere valid to write. No
  // rule looks at that field after this point; the one for Operation11 has already been judged.
  c.push_back(Case(S::Operation26, "Operation26",
                   [o](const void* i, Outs& out) {
                     return CallSlot<Result>(i, S::Operation26, o, o, o, static_cast<void*>(&out.untouched), o, o);
                   },
                   {ResultOk}));
  c.push_back(Reported(Case(S::Operation26, "Operation26(null)",
                            [o](const void* i, Outs&) {
                              return CallSlot<Result>(i, S::Operation26, o, o, o, static_cast<void*>(nullptr), o, o);
                            },
                            {ResultInvalidPointer})));
  c.push_back(Plain(S::Operation28, "Operation28", ResultFalse,
                    [o](const void* i) { return CallSlot<Result>(i, S::Operation28, o, o); }));
  // Asks a codec info for the iterator's interface, which it must refuse. Null has to be written
  // as well, so a caller that ignores the answer does not keep a stale pointer.
  c.push_back(TestOnly(Reported(Case(S::QueryInterface, "QueryInterface(other id)",
                                     [](const void* i, Outs& out) {
                                       return CallSlot<Result>(i, S::QueryInterface, &ICodecIterator::kInterfaceId,
                                                               &out.object);
                                     },
                                     {ResultNoInterface}, {NullWritten("{call} did not write null")}))));
  return t;
}

// Needs a new, empty and unnamed collection, and each case builds on the state the ones before it
// left. The table fills the collection, searches it, names it and empties it again, and its last
// step checks that no item is still referenced.
SlotTable CollectionCases() {
  using S = IItemCollection::Slot;
  // The items the table adds; they live as long as its cases.
  auto items = std::make_shared<std::deque<devhost::TestItem>>();
  // Gives the ids 1 to 3 the names "item1" to "item3". The digit is made by adding the id to u'0',
  // so this works only up to 9.
  for (std::uint32_t id = 1; id <= 3; ++id) items->emplace_back(id, u"item" + std::u16string(1, char16_t(u'0' + id)));
  // The cases hold these plain pointers. They stay valid because a deque does not move its
  // elements when it grows at the end, and because t.finally holds the shared pointer to it.
  ICollectionItem* const a = &(*items)[0];
  ICollectionItem* const b = &(*items)[1];
  ICollectionItem* const third = &(*items)[2];
  const auto noItem = static_cast<ICollectionItem*>(nullptr);
  const auto noOut = static_cast<ICollectionItem**>(nullptr);
  // Lets the slot write its item pointer into the Outs's untyped object, so that the sentinel and
  // the rules about objects work for collections too.
  const auto item = [](Outs& out) { return reinterpret_cast<ICollectionItem**>(&out.object); };
  // GetCount, its answer not judged: the count must be `n`.
  const auto count = [](std::uint32_t n, std::string problem) {
    // Used between other cases to check their effect, with the caller's words saying which step
    // went wrong.
    return Case(S::GetCount, "GetCount",
                [](const void* c, Outs& out) { return CallSlot<Result>(c, S::GetCount, &out.value); }, {},
                {Value(n, std::move(problem))});
  };
  // A search that finds `want`: the item, given back at once.
  const auto found = [](std::size_t slot, std::string call, std::function<Result(const void*, Outs&)> make,
                        ICollectionItem* want, std::vector<Written> more = {}) {
    // The identity rule comes first and any further rules after it. The reference a search hands
    // out is released at once, otherwise the item would fail the final check on references.
    std::vector<Written> writes{This(want, "{call} found another item")};
    writes.insert(writes.end(), more.begin(), more.end());
    return After(Case(slot, std::move(call), std::move(make), {ResultOk}, std::move(writes)), GiveBackHanded);
  };

  SlotTable t;
  auto& c = t.cases;
  c.push_back(Plain(S::GetCount, "GetCount(null)", ResultInvalidArgument,
                    [](const void* o) { return CallSlot<Result>(o, S::GetCount, kNone32); }));
  c.push_back(count(0, "a new collection counts {value}"));
  // A null item must not be stored either: if this call or the next one kept it, the count after
  // the three adds would be more than 3.
  c.push_back(Plain(S::Add, "Add(null)", ResultInvalidArgument,
                    [noItem](const void* o) { return CallSlot<Result>(o, S::Add, noItem); }));
  c.push_back(Plain(S::InsertAt, "InsertAt(0, null)", ResultInvalidArgument,
                    [noItem](const void* o) { return CallSlot<Result>(o, S::InsertAt, 0u, noItem); }));
  c.push_back(Plain(S::Add, "Add", ResultOk, [a](const void* o) { return CallSlot<Result>(o, S::Add, a); }));
  c.push_back(Plain(S::Add, "Add", ResultOk, [b](const void* o) { return CallSlot<Result>(o, S::Add, b); }));
  c.push_back(Plain(S::InsertAt, "InsertAt(0)", ResultOk,  // third, a, b
                    [third](const void* o) { return CallSlot<Result>(o, S::InsertAt, 0u, third); }));
  c.push_back(count(3, "GetCount after three adds wrote {value}"));

  // The collection holds 3 items, so 3 is the first index past the end. The out-pointer must stay
  // as it was, while a search that finds nothing writes null.
  for (std::uint32_t index : {3u, 0xFFFFFFFFu}) {
    c.push_back(
        Case(S::GetItem, "GetItem(" + std::to_string(index) + ") past the end",
             [index, item](const void* o, Outs& out) { return CallSlot<Result>(o, S::GetItem, index, item(out)); },
             {ResultInvalidArgument}, {Nothing("{call} wrote its out-pointer")}));
  }
  c.push_back(Plain(S::GetItem, "GetItem(0, null)", ResultInvalidArgument,
                    [noOut](const void* o) { return CallSlot<Result>(o, S::GetItem, 0u, noOut); }));
  // The item added last was inserted at 0, so getting it back here shows that InsertAt moved the
  // others up and did not append.
  c.push_back(found(
      S::GetItem, "GetItem(0)",
      [item](const void* o, Outs& out) { return CallSlot<Result>(o, S::GetItem, 0u, item(out)); }, third));
  c.push_back(found(
      S::FindById, "FindById(1)",
      [item](const void* o, Outs& out) { return CallSlot<Result>(o, S::FindById, 1u, item(out)); }, a));
  // Not finding an id is answered with ResultNotFound and null written.
  c.push_back(Case(S::FindById, "FindById(99)",
                   [item](const void* o, Outs& out) { return CallSlot<Result>(o, S::FindById, 99u, item(out)); },
                   {ResultNotFound}, {NullWritten("FindById(99) found nothing and did not write null")}));
  c.push_back(Plain(S::FindById, "FindById(null)", ResultInvalidArgument,
                    [noOut](const void* o) { return CallSlot<Result>(o, S::FindById, 1u, noOut); }));
  c.push_back(found(
      S::FindByName, "FindByName(item2)",
      [item](const void* o, Outs& out) { return CallSlot<Result>(o, S::FindByName, u"item2", item(out)); }, b));
  // A name that is not found gives the same answer as a null name, so the out-pointer is what
  // tells the two apart: null is written here and nothing in the next case.
  c.push_back(Case(S::FindByName, "FindByName(item9)",
                   [item](const void* o, Outs& out) { return CallSlot<Result>(o, S::FindByName, u"item9", item(out)); },
                   {ResultInvalidArgument}, {NullWritten("FindByName(item9) found nothing and did not write null")}));
  c.push_back(Case(S::FindByName, "FindByName(null)",
                   [item](const void* o, Outs& out) {
                     return CallSlot<Result>(o, S::FindByName, static_cast<const char16_t*>(nullptr), item(out));
                   },
                   {ResultInvalidArgument}, {Nothing("FindByName(null) wrote its out-pointer")}));
  // The order is third, a, b, so the item with the id 1 stands at position 1.
  c.push_back(found(S::FindByIdWithIndex, "FindByIdWithIndex(1)",
                    [item](const void* o, Outs& out) {
                      return CallSlot<Result>(o, S::FindByIdWithIndex, 1u, item(out), &out.position);
                    },
                    a, {Position(1, "FindByIdWithIndex(1) wrote the position {position}")}));
  // Not found: the position written is the count.
  c.push_back(Case(S::FindByIdWithIndex, "FindByIdWithIndex(99)",
                   [item](const void* o, Outs& out) {
                     return CallSlot<Result>(o, S::FindByIdWithIndex, 99u, item(out), &out.position);
                   },
                   {ResultNotFound},
                   {Position(3, "FindByIdWithIndex(99) wrote the position {position}, not the count")}));

  c.push_back(Case(S::GetName, "GetName(null)",
                   [](const void* o, Outs& out) { return CallSlot<Result>(o, S::GetName, kNoText, &out.value); },
                   {ResultOk}, {Value(0, "GetName of an unnamed collection wrote {value}")}));
  // Both pointers may be missing at once and the call still succeeds.
  c.push_back(Plain(S::GetName, "GetName(null, null)", ResultOk,
                    [](const void* o) { return CallSlot<Result>(o, S::GetName, kNoText, kNone32); }));
  c.push_back(Plain(S::SetName, "SetName(null)", ResultInvalidArgument, [](const void* o) {
    return CallSlot<Result>(o, S::SetName, static_cast<const char16_t*>(nullptr));
  }));
  c.push_back(
      Plain(S::SetName, "SetName", ResultOk, [](const void* o) { return CallSlot<Result>(o, S::SetName, u"named"); }));
  // The value is 5 for "named", so the NUL is not counted. The 7 characters compared are the name,
  // its NUL and the untouched u'#' behind it.
  c.push_back(Case(S::GetName, "GetName",
                   [](const void* o, Outs& out) { return CallSlot<Result>(o, S::GetName, out.text, &out.value); },
                   {ResultOk},
                   {Rule(
                       [](Result, const Outs& out) {
                         return out.value == 5 && std::u16string(out.text, 7) == std::u16string(u"named\0#", 7);
                       },
                       "GetName after SetName")}));
  c.push_back(Plain(S::Synchronize, "Synchronize", ResultOk,
                    [](const void* o) { return CallSlot<Result>(o, S::Synchronize); }));

  // The same indices that GetItem refuses with ResultInvalidArgument are refused here with
  // ResultInvalidIndex.
  for (std::uint32_t index : {3u, 0xFFFFFFFFu}) {
    c.push_back(Plain(S::RemoveAt, "RemoveAt(" + std::to_string(index) + ") past the end", ResultInvalidIndex,
                      [index](const void* o) { return CallSlot<Result>(o, S::RemoveAt, index); }));
  }
  c.push_back(count(3, "a refused RemoveAt changed the count"));
  // Removing an id that is not there counts as success. The count of 2 after the next removal
  // shows that this call took nothing out.
  c.push_back(Plain(S::RemoveById, "RemoveById(99)", ResultOk,
                    [](const void* o) { return CallSlot<Result>(o, S::RemoveById, 99u); }));
  c.push_back(Plain(S::RemoveById, "RemoveById(1)", ResultOk,
                    [](const void* o) { return CallSlot<Result>(o, S::RemoveById, 1u); }));
  c.push_back(count(2, "RemoveById(1) left the count {value}"));
  // Third and b are left. Removing index 0 moves the other one down to 0, so the same call works
  // twice and empties the collection.
  for (int i = 0; i < 2; ++i) {
    c.push_back(Plain(S::RemoveAt, "RemoveAt(0)", ResultOk,
                      [](const void* o) { return CallSlot<Result>(o, S::RemoveAt, 0u); }));
  }
  // The collection has to be empty before the final check, because an item still inside would be
  // expected to keep a reference.
  c.push_back(count(0, "emptied, the collection counts {value}"));
  // Capturing `items` is what keeps the test items alive for the cases, so the table's cases must
  // not outlive this function. It runs after the last case and reports an item that was added and
  // not released, or handed out and not given back.
  t.finally = [items](std::vector<std::string>& problems) {
    for (const devhost::TestItem& i : *items) {
      if (i.references() != 0) {
        problems.push_back("item " + std::to_string(i.id) + " keeps " + std::to_string(i.references()) +
                           " references once taken out");
      }
    }
  };
  return t;
}

// Checks identity and reference counting through the base slots. `what` names the object in the
// texts, `own` is its interface id, and `reportsUnknown` marks the case with an unknown id as
// reported. The counts are compared from case to case, so nothing else may add or drop references
// on the object while the table runs.
SlotTable QueryCases(const std::string& what, const Guid& own, bool reportsUnknown) {
  using S = IHostUnknown::Slot;
  // The count that comes back travels as the case's answer, which is why the rules and hooks below
  // do arithmetic on a Result.
  const auto addRef = [](const void* object, Outs&) { return CallSlot<std::uint32_t>(object, S::AddRef); };
  const auto release = [](const void* object, Outs&) { return CallSlot<std::uint32_t>(object, S::Release); };
  SlotTable t;
  auto& c = t.cases;
  // The count before: AddRef's answer less its own reference.
  c.push_back(After(Case(S::AddRef, "AddRef", addRef, {}),
                    [](const Said& s, Outs& out, std::vector<std::string>&) { out.base = s.answer - 1; }));
  // Takes back the reference of the case above: with a base of 2, Release must answer 2.
  c.push_back(Case(S::Release, "Release", release, {},
                   {Rule([](Result count, const Outs& out) { return count == out.base; },
                         what + ": Release did not answer the count AddRef had")}));
  // Differs from the object's own id in the lowest bit of one byte, so a comparison that leaves
  // that byte out would accept it.
  Guid nearMiss = own;
  nearMiss.data4[7] ^= 1;
  const std::pair<Guid, const char*> accepted[] = {{own, "own id"}, {IHostUnknown::kInterfaceId, "base id"}};
  for (const auto& [id, name] : accepted) {
    const std::string call = what + ".QueryInterface(" + name + ")";
    // Both ids must lead to the very pointer the call was made on. The id is copied into the call
    // because the array it comes from is gone when the table runs.
    c.push_back(After(Joined(Case(S::QueryInterface, call,
                                  [id = id](const void* object, Outs& out) {
                                    return CallSlot<Result>(object, S::QueryInterface, &id, &out.object);
                                  },
                                  {ResultOk}, {Rule([](Result, const Outs& out) { return out.object == out.self; })}),
                             [](const Said& s) {
                               return s.call + " answered " + s.name(s.answer) +
                                      (s.outs.object == s.outs.self ? "" : " and wrote another object");
                             }),
                      [](const Said& s, Outs& out, std::vector<std::string>& problems) {
                        // Nothing is released unless the query succeeded with the expected
                        // pointer.
                        if (s.answer != ResultOk || out.object != out.self) return;
                        // Releases the reference the query added and measures it at once: with a
                        // base of 2, one added reference makes 3 and Release answers 2. Any other
                        // number means that the query added none or several.
                        if (CallSlot<std::uint32_t>(out.self, S::Release) != out.base)
                          problems.push_back(s.call + " added other than one reference");
                      }));
  }
  c.push_back(After(Case(S::QueryInterface, what + ".QueryInterface(an id one bit off its own)",
                         [nearMiss](const void* object, Outs& out) {
                           return CallSlot<Result>(object, S::QueryInterface, &nearMiss, &out.object);
                         },
                         {ResultNoInterface}, {NullWritten("{call} did not write null")}),
                    [](const Said& s, Outs& out, std::vector<std::string>&) {
                      // Only does something when the wrong id was accepted: it drops the
                      // reference, so the count check at the end does not fail because of this
                      // case as well.
                      if (s.answer == ResultOk && out.object == out.self) CallSlot<std::uint32_t>(out.self, S::Release);
                    }));
  // Applies to the case just pushed, so no other case may be added in between.
  c.back().reported = reportsUnknown;
  // A missing id is a bad pointer and not an unknown interface, yet null must be written all the
  // same. The joined text mentions the pointer only when it was not nulled.
  c.push_back(
      Joined(Case(S::QueryInterface, what + ".QueryInterface(null id)",
                  [](const void* object, Outs& out) {
                    return CallSlot<Result>(object, S::QueryInterface, static_cast<const Guid*>(nullptr), &out.object);
                  },
                  {ResultInvalidPointer}, {NullWritten()}),
             [](const Said& s) {
               return s.call + " answered " + s.name(s.answer) + (s.outs.object ? " and did not write null" : "");
             }));
  c.push_back(Case(S::QueryInterface, what + ".QueryInterface(own id, null)",
                   [own](const void* object, Outs&) {
                     return CallSlot<Result>(object, S::QueryInterface, &own, static_cast<void**>(nullptr));
                   },
                   {ResultInvalidPointer}));
  // Counts again after the queries: with a base of 2, AddRef must answer 3. A higher number means
  // that one of them, such as a refused one, kept a reference.
  c.push_back(
      Case(S::AddRef, "AddRef", addRef, {},
           {Rule([](Result count, const Outs& out) { return count == out.base + 1; }, what + ": the count moved")}));
  // Gives back the reference of the case above, so the object ends with the count it started with;
  // the answer is not judged.
  c.push_back(Case(S::Release, "Release", release, {}));
  return t;
}

// Sets the fields Run leaves alone between cases: `self`, to compare queried pointers with, and
// `untouched`, which must show a write by any earlier case.
SlotRun::SlotRun(const void* object, ResultNamer name) : object_(object), name_(std::move(name)) {
  outs_.self = object;
  outs_.untouched = kSentinel;
}

// Returns false if the case was skipped and true if it was run, whether or not it held. Problems
// are appended, so the caller's list can gather those of many cases.
bool SlotRun::Run(const SlotCase& c, std::vector<std::string>& problems) {
  // Has to come before the resets below, since the condition reads the previous case's
  // out-parameters. A skipped case returns before they or previous_ change, so the next condition
  // still sees the last case that ran.
  if (c.onlyAfter && !c.onlyAfter(previous_, outs_)) return false;
  // Fresh sentinels for each call. `self`, `base` and `untouched` are left out on purpose, because
  // later cases rely on what they hold.
  outs_.value = kSentinel;
  outs_.position = kSentinel;
  std::fill(std::begin(outs_.text), std::end(outs_.text), u'#');
  outs_.object = SentinelPointer<void>();
  std::fill(std::begin(outs_.record), std::end(outs_.record), 0xAA);

  const Result answer = c.make(object_, outs_);
  const Said said{c.call, answer, outs_, name_};
  // An empty list accepts any answer. Otherwise one match is enough.
  const bool answered = c.answers.empty() || std::find(c.answers.begin(), c.answers.end(), answer) != c.answers.end();
  if (c.joined) {
    // Gathers the answer and the rules without words into one verdict, so there is at most one
    // joined problem per case.
    bool holds = answered;
    for (const Written& w : c.writes) {
      if (!w.problem) holds = holds && w.holds(answer, outs_);
    }
    if (!holds) problems.push_back(c.joined(said));
  } else if (!answered) {
    // The list cannot be empty here, as an empty one counts as answered, so front() is there to be
    // read.
    problems.push_back(Answered(c.call, answer, c.answers.front(), name_));
  }
  // Rules with a text are judged even after a wrong answer, so one case can add several problems.
  for (const Written& w : c.writes) {
    if (w.problem && !w.holds(answer, outs_)) problems.push_back(w.problem(said));
  }
  // Runs last, because it may release the object the rules have just looked at. It is called
  // whether or not they held, so a hook must check the answer and the pointer for itself.
  if (c.after) c.after(said, outs_, problems);
  previous_ = answer;
  return true;
}

// An empty result means that the cases run here held. One SlotRun serves the whole table, since
// the previous answer, the reference count and `untouched` must pass from case to case.
std::vector<std::string> RunSlotCases(const SlotTable& table, const void* object, const ResultNamer& name) {
  std::vector<std::string> problems;
  SlotRun run(object, name);
  for (const SlotCase& c : table.cases) {
    // A case left out here does not reach Run, so the following case's condition sees the last one
    // that was run. The answer of Run is not needed, as a skipped case is no problem.
    if (!c.testOnly) run.Run(c, problems);
  }
  // Comes after the last case because it judges what the whole table left behind, such as
  // references still held on the test items.
  if (table.finally) table.finally(problems);
  return problems;
}

}  // namespace scenarios
