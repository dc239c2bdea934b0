// Control Flow Guard, as a process that enforces it meets the DLL. Its loader
// points the module's check function (the load configuration's
// GuardCFCheckFunctionPointer) at its own, which every indirect call of the
// module passes first, and ends the process at a target that no image lists
// as valid; a host built with /guard:cf calls the module's slots only if
// the module's table lists them. Wine does neither, so this program plays
// both parts: its check notes each target, and it holds every slot of every
// object the module hands out to the table.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devhost/host_call.h"
#include "devhost/mapped_image.h"
#include "interfaces/icodec_info.h"
#include "interfaces/icodec_iterator.h"
#include "interfaces/iitem_collection.h"
#include "scenarios/session.h"
#include "tests/support/module_session.h"

// The check the module calls before each indirect call, as the loader's:
// the target in ECX, every register but EAX and EDX kept (the compiler keeps
// values in ECX and in the others across it). It notes the target and
// returns, calling nothing.
extern "C" {
constexpr LONG kNotedCapacity = 1 << 16;
[[gnu::used]] volatile LONG brisaCfgNotedCount = 0;
[[gnu::used]] void* brisaCfgNoted[kNotedCapacity];
void NoteCallTarget();
}
asm(".text\n"
    ".globl _NoteCallTarget\n"
    "_NoteCallTarget:\n\t"
    "pushl %eax\n\t"
    "movl $1, %eax\n\t"
    "lock xaddl %eax, _brisaCfgNotedCount\n\t"
    "cmpl $65536, %eax\n\t"
    "jae 1f\n\t"
    "movl %ecx, _brisaCfgNoted(,%eax,4)\n"
    "1:\n\t"
    "popl %eax\n\t"
    "ret\n");

namespace {

constexpr std::uint32_t kGuardCfInstrumented = 0x100;
constexpr std::uint32_t kGuardCfFunctionTablePresent = 0x400;

// What the loader reads of the mapped module for the guard.
struct GuardedImage {
  devhost::MappedImage mapped;
  std::uint32_t guardFlags = 0;
  void** checkFunctionPointer = nullptr;
  std::set<std::uint32_t> validTargets;  // RVAs

  bool Holds(const void* address) const { return mapped.Holds(address); }
  std::uint32_t Rva(const void* address) const { return mapped.Rva(address); }
};

GuardedImage Guarded(void* module) {
  GuardedImage image;
  image.mapped = devhost::Mapped(module);
  const std::uint32_t* flags = image.mapped.Field(devhost::kGuardFlags);
  if (!flags) return image;
  image.checkFunctionPointer = reinterpret_cast<void**>(*image.mapped.Field(devhost::kGuardCfCheckFunctionPointer));
  image.guardFlags = *flags;
  // Each entry an RVA, followed by as many bytes of flags as the top four
  // bits of GuardFlags say.
  const std::size_t stride = 4 + (image.guardFlags >> 28);
  const auto* table = reinterpret_cast<const std::uint8_t*>(*image.mapped.Field(devhost::kGuardCfFunctionTable));
  const std::uint32_t count = *image.mapped.Field(devhost::kGuardCfFunctionCount);
  for (std::uint32_t i = 0; table && i < count; ++i) {
    std::uint32_t rva;
    std::memcpy(&rva, table + i * stride, sizeof rva);
    image.validTargets.insert(rva);
  }
  return image;
}

// A slot or function the host may call, by name.
struct CallTarget {
  std::string name;
  const void* address;
};

// The targets a host built with /guard:cf would refuse to call: those that
// are not in `valid`.
std::vector<std::string> Refused(const GuardedImage& image, const std::set<std::uint32_t>& valid,
                                 const std::vector<CallTarget>& targets) {
  std::vector<std::string> refused;
  for (const CallTarget& target : targets) {
    if (!image.Holds(target.address) || !valid.count(image.Rva(target.address))) refused.push_back(target.name);
  }
  return refused;
}

// Every slot of an object's table, `slots` of them.
void AddSlots(std::vector<CallTarget>& targets, const std::string& object, const void* instance, std::size_t slots) {
  const auto* table = *static_cast<void* const* const*>(instance);
  for (std::size_t i = 0; i < slots; ++i) targets.push_back({object + " slot " + std::to_string(i), table[i]});
}

class ControlFlowGuardTest : public testing_support::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    image_ = Guarded(module_->handle());
  }

  // Points the module's check at NoteCallTarget, as the loader points it at
  // its own.
  void NoteEveryTarget() {
    ASSERT_NE(image_.checkFunctionPointer, nullptr);
    DWORD was = 0;
    ASSERT_TRUE(VirtualProtect(image_.checkFunctionPointer, sizeof(void*), PAGE_READWRITE, &was));
    *image_.checkFunctionPointer = reinterpret_cast<void*>(&NoteCallTarget);
    VirtualProtect(image_.checkFunctionPointer, sizeof(void*), was, &was);
    brisaCfgNotedCount = 0;
  }

  std::vector<const void*> Noted() const {
    const LONG count = std::min<LONG>(LONG{brisaCfgNotedCount}, kNotedCapacity);
    return std::vector<const void*>(brisaCfgNoted, brisaCfgNoted + count);
  }

  GuardedImage image_;
};

TEST_F(ControlFlowGuardTest, TheImageSaysItIsGuarded) {
  ASSERT_NE(image_.mapped.nt, nullptr);
  EXPECT_TRUE(image_.mapped.nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_GUARD_CF);
  EXPECT_EQ(image_.guardFlags & (kGuardCfInstrumented | kGuardCfFunctionTablePresent),
            kGuardCfInstrumented | kGuardCfFunctionTablePresent);
  EXPECT_NE(image_.checkFunctionPointer, nullptr);
  EXPECT_FALSE(image_.validTargets.empty());
}

// A full session that asks every slot. Each call into the host went through
// the check first, the one check since the host's previous call naming a
// target outside the module; each target inside the module (its own
// objects' slots, its clean-ups) is one its table lists. Two kinds of host
// call are not the module's and pass no check: the reference to the error
// manager that the development host takes itself inside AcquireService, and
// the session's own Release of each item a lookup handed it.
TEST_F(ControlFlowGuardTest, EveryHostCallOfASessionPassesTheCheck) {
  NoteEveryTarget();
  LONG seenNotes = 0;
  std::vector<std::pair<devhost::HostCall, int>> checksBefore;  // each host call, the checks into the host before it
  host_->beforeCall = [&](const devhost::HostCall& call) {
    const LONG notes = std::min<LONG>(LONG{brisaCfgNotedCount}, kNotedCapacity);
    int intoTheHost = 0;
    for (LONG i = seenNotes; i < notes; ++i) intoTheHost += !image_.Holds(brisaCfgNoted[i]);
    seenNotes = notes;
    checksBefore.emplace_back(call, intoTheHost);
  };
  scenarios::Judgement judgement;
  judgement.word = [](brisa::Result r) { return std::to_string(r); };
  judgement.everySlot = true;
  scenarios::Session session(*host_, entry_, judgement);
  session.Run();
  EXPECT_TRUE(session.problems.empty()) << session.problems.front();
  Unload();
  host_->beforeCall = nullptr;

  ASSERT_GT(checksBefore.size(), 1000u);
  std::size_t checked = 0, itemReleases = 0;
  for (std::size_t i = 0; i < checksBefore.size(); ++i) {
    const auto& [call, checks] = checksBefore[i];
    SCOPED_TRACE("host call " + std::to_string(i) + ": " + devhost::Text(call));
    ASSERT_LE(checks, 1);
    checked += checks;
    if (checks == 1) continue;
    const bool takenByTheHost = call.kind == devhost::HostCallKind::ErrorManagerAddRef && i > 0 &&
                                checksBefore[i - 1].first == devhost::HostCall{devhost::HostCallKind::ProviderAcquireService,
                                                                               "Qalm Error Manager Service"};
    const bool sessionsOwn = call.kind == devhost::HostCallKind::ItemRelease;
    EXPECT_TRUE(takenByTheHost || sessionsOwn) << "a host call of the module that passed no check";
    itemReleases += sessionsOwn;
  }
  EXPECT_EQ(itemReleases, 2u) << "the session releases the two items its lookups found";

  std::vector<std::string> unlisted;
  for (const void* target : Noted()) {
    if (image_.Holds(target) && !image_.validTargets.count(image_.Rva(target))) {
      char rva[16];
      std::snprintf(rva, sizeof rva, "0x%X", image_.Rva(target));
      unlisted.push_back(rva);
    }
  }
  EXPECT_TRUE(unlisted.empty()) << "the module calls its own " << unlisted.size() << " targets its table lacks, first "
                                << unlisted.front();
  EXPECT_GT(checked, 1000u);
}

// What a host built with /guard:cf calls: the entry point, DllMain, and every
// slot of the iterator, of a codec info and of its collection, each also as
// QueryInterface hands it out. All are valid targets; the table with any one
// of them taken out refuses exactly that one.
TEST_F(ControlFlowGuardTest, EverySlotOfEveryObjectTheModuleHandsOutIsAValidTarget) {
  using brisa::ICodecInfo;
  using brisa::ICodecIterator;
  using brisa::IItemCollection;
  ASSERT_NE(image_.mapped.nt, nullptr);
  std::vector<CallTarget> targets{
      {"QGetCodecIterator", reinterpret_cast<const void*>(entry_)},
      {"DllMain", image_.mapped.base + image_.mapped.nt->OptionalHeader.AddressOfEntryPoint},
  };
  ICodecIterator* iterator = MakeIterator();
  ASSERT_NE(iterator, nullptr);
  AddSlots(targets, "ICodecIterator", iterator, ICodecIterator::Slot::DestroyingDestructor + 1);
  ICodecInfo* info = nullptr;
  ASSERT_EQ(iterator->GetCodecInfo(0, &info), brisa::ResultOk);
  AddSlots(targets, "ICodecInfo", info, ICodecInfo::Slot::DestroyingDestructor + 1);
  IItemCollection* collection = nullptr;
  ASSERT_EQ(info->GetItemCollection(&collection), brisa::ResultOk);
  AddSlots(targets, "IItemCollection", collection, IItemCollection::Slot::DestroyingDestructor + 1);
  for (brisa::IHostUnknown* object : {static_cast<brisa::IHostUnknown*>(iterator),
                                      static_cast<brisa::IHostUnknown*>(info),
                                      static_cast<brisa::IHostUnknown*>(collection)}) {
    void* same = nullptr;
    ASSERT_EQ(object->QueryInterface(&brisa::IHostUnknown::kInterfaceId, &same), brisa::ResultOk);
    AddSlots(targets, "IHostUnknown", same, brisa::IHostUnknown::Slot::Release + 1);
    static_cast<brisa::IHostUnknown*>(same)->Release();
  }
  collection->Release();
  info->Release();
  iterator->Release();

  EXPECT_EQ(Refused(image_, image_.validTargets, targets), std::vector<std::string>{});
  for (const CallTarget& target : targets) {
    std::set<std::uint32_t> lacking = image_.validTargets;
    lacking.erase(image_.Rva(target.address));
    std::vector<std::string> refused = Refused(image_, lacking, targets);
    // Slots that share one function (the base's AddRef, say) go together.
    EXPECT_NE(std::find(refused.begin(), refused.end(), target.name), refused.end()) << target.name;
  }
}

}  // namespace
