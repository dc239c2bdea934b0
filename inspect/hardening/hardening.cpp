/*
 * Turns the bytes of a PE or ELF module into a list of hardening items and renders that list as
 * text, JSON or a single line. ReadHardening picks the format by the first two bytes and hands the
 * parsed headers to PeItems or ElfItems, which append items in a fixed order that the output
 * keeps. For a PE it also stores the CodeView GUID and age, which AddPdbItem compares with a PDB,
 * so that step needs a finished report. ShowHardening drives the whole path for one file and gives
 * the exit code; AddHardening starts from bytes already in memory.
 */
#include "inspect/hardening/hardening.h"

#include <algorithm>
#include <set>

#include "binimage/authenticode.h"
#include "binimage/binimage.h"
#include "binimage/hardening_scan.h"
#include "binimage/pdb.h"
#include "inspect/output/exit_codes.h"
#include "inspect/output/json_output.h"
#include "inspect/output/text_format.h"
#include "inspect/output/words.h"

namespace inspect {

namespace {

using binimage::kScnMemExecute;
using binimage::kScnMemShared;
using binimage::kScnMemWrite;

constexpr HardeningStatus kPass = HardeningStatus::Pass;
constexpr HardeningStatus kMissing = HardeningStatus::Missing;
constexpr HardeningStatus kNotApplicable = HardeningStatus::NotApplicable;

// DLLs of Windows itself: what a module may import without bringing code
// from elsewhere into the host's process.
bool IsWindowsDll(const std::string& name) {
  static const std::set<std::string> system{
      "kernel32.dll", "kernelbase.dll", "ntdll.dll",   "user32.dll",   "gdi32.dll",    "advapi32.dll",
      "shell32.dll",  "shlwapi.dll",    "ole32.dll",   "oleaut32.dll", "comctl32.dll", "comdlg32.dll",
      "version.dll",  "imagehlp.dll",   "dbghelp.dll", "ws2_32.dll",   "winmm.dll",    "crypt32.dll",
      "bcrypt.dll",   "rpcrt4.dll",     "msvcrt.dll",  "ucrtbase.dll", "setupapi.dll", "secur32.dll",
      "sechost.dll",  "win32u.dll",     "psapi.dll",   "userenv.dll",  "winspool.drv", "uxtheme.dll"};
  // Windows compares DLL names without regard to case, so "KERNEL32.dll" has to match too. An
  // entry added to the set must be in lower case or it is never found.
  const std::string lower = Lower(name);
  // API set names are matched by prefix, since they end in a contract and a version:
  // "api-ms-win-crt-runtime-l1-1-0.dll" passes without an entry. `rfind` from position 0 looks at
  // the start of the name alone.
  return system.count(lower) || lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-win-", 0) == 0;
}

// Libraries of the C and C++ toolchain every Linux system has.
bool IsSystemLibrary(const std::string& name) {
  static const std::set<std::string> system{"libc.so.6",       "libm.so.6",     "libstdc++.so.6", "libgcc_s.so.1",
                                            "libpthread.so.0", "libdl.so.2",    "librt.so.1",
                                            "ld-linux-x86-64.so.2"};
  // File names on Linux are case-sensitive and carry their ABI version, so the match is exact:
  // "libm.so.6" is found, "libm.so" is not.
  return system.count(name) != 0;
}

HardeningItem Item(const char* check, const char* name, HardeningStatus status, std::string detail, const char* why) {
  return {check, name, status, std::move(detail), why};
}

// "1 handler", "5 handlers".
std::string Counted(std::uint64_t count, const std::string& thing) {
  // Zero takes the plural, "0 handlers"; the word passed in must form its plural with a plain "s".
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// What a debugger matches a PDB by: "{GUID} age N".
std::string PdbKey(const std::array<std::uint8_t, 16>& guid, std::uint32_t age) {
  return binimage::GuidText(guid) + " age " + std::to_string(age);
}

// Appends the items in the order they are shown. Missing means that the wanted property is absent,
// so for an item named "No ..." it is the presence of the thing that gives Missing. `digest` must
// not be null; it is left untouched when no digest can be computed.
std::vector<HardeningItem> PeItems(const binimage::Bytes& file, const binimage::PeHardening& h, std::string* digest) {
  std::vector<HardeningItem> items;
  const bool pe32 = !h.layout.pe32Plus;
  const std::uint16_t dll = h.dllCharacteristics;
  constexpr std::uint16_t kHighEntropy = 0x20, kDynamicBase = 0x40, kNxCompat = 0x100, kNoSeh = 0x400,
                          kGuardCf = 0x4000;
  const bool relocationsStripped = (h.characteristics & 0x0001) != 0;

  {
    std::string detail = (dll & kDynamicBase) ? "DYNAMIC_BASE" : "no DYNAMIC_BASE";
    detail += ", " + std::to_string(h.relocationCount) + " relocations";
    if (relocationsStripped) detail += ", relocations stripped";
    if (!pe32) detail += (dll & kHighEntropy) ? ", HIGH_ENTROPY_VA" : ", no HIGH_ENTROPY_VA";
    // The flag alone is not enough: a DLL can only be moved if its relocations are still there.
    // With DYNAMIC_BASE set and an empty relocation directory the item is Missing, and the detail
    // shows both facts. HIGH_ENTROPY_VA is mentioned for PE32+ but does not decide the status.
    const bool pass = (dll & kDynamicBase) && !relocationsStripped && h.relocationBlocksSize > 0;
    items.push_back(Item("aslr", "ASLR", pass ? kPass : kMissing, detail,
                         "a module at a fixed address tells an attacker where its code lies"));
  }
  items.push_back(Item("nx", "NX (DEP)", (dll & kNxCompat) ? kPass : kMissing,
                       (dll & kNxCompat) ? "NX_COMPAT" : "no NX_COMPAT",
                       "without it data pages of the process may be run as code"));

  // Two things can be absent here: the whole directory, and a single field that lies beyond the
  // structure's own Size. The fields are therefore optional as well, and the items below keep "not
  // there" apart from "there but 0".
  const std::optional<binimage::PeLoadConfig>& config = h.loadConfig;
  items.push_back(Item("load_config", "Load configuration", config ? kPass : kMissing,
                       config ? "Size " + HexNumber(config->size) + ", directory size " + HexNumber(config->directorySize)
                              : "no load-configuration directory",
                       "the loader finds the stack cookie, SafeSEH table and CFG data only through it"));
  {
    // The first test asks whether the field exists, the second whether the address in it is other
    // than 0. The detail goes through the same cases in the same order, so its last branch may
    // dereference the field.
    const bool cookie = config && config->securityCookie && *config->securityCookie;
    std::string detail = !config                    ? "no load configuration"
                         : !config->securityCookie ? "the load configuration ends before the cookie"
                         : !cookie                 ? "SecurityCookie 0"
                                                   : "SecurityCookie at " + HexNumber(*config->securityCookie);
    if (cookie && config->cookieValue) detail += ", " + HexNumber(*config->cookieValue) + " in the file";
    items.push_back(Item("security_cookie", "Stack cookie", cookie ? kPass : kMissing, detail,
                         "a cookie the loader randomises stops a stack overrun before the function returns"));
  }
  // A field of the load configuration that its Size does not reach.
  const auto shortOf = [&](const char* field) {
    // Dereferences `config`, so it may be called only where a load configuration is known to
    // exist.
    return "the load configuration's Size " + HexNumber(config->size) + " does not reach " + field;
  };
  const char* safeSehWhy = "a handler outside a known table can be a hijacked exception";
  // The order of the branches matters. A 64-bit module has no such table, so it is set aside
  // first; NO_SEH comes before the table is looked for, because a module without handlers needs
  // none and would otherwise be Missing.
  if (!pe32) {
    items.push_back(Item("safeseh", "SafeSEH", kNotApplicable, "64-bit: exception handlers come from tables",
                         "only 32-bit code registers handlers on the stack"));
  } else if (dll & kNoSeh) {
    items.push_back(Item("safeseh", "SafeSEH", kPass, "NO_SEH: the module registers no handlers", safeSehWhy));
  } else if (!config || !config->seHandlerCount) {
    // The loader lets any address of such an image be a handler.
    items.push_back(Item("safeseh", "SafeSEH", kMissing,
                         "no SafeSEH table: " + (config ? shortOf("SEHandlerCount") : "no load configuration"),
                         safeSehWhy));
  } else if (!*config->seHandlerTable || !*config->seHandlerCount) {
    // The table's address is read without asking whether the field is there: it stands before the
    // count in the load configuration, so a Size that reaches the count has reached the table.
    items.push_back(Item("safeseh", "SafeSEH", kMissing,
                         "no SafeSEH table: SEHandlerTable " + HexNumber(*config->seHandlerTable) +
                             ", SEHandlerCount " + std::to_string(*config->seHandlerCount),
                         safeSehWhy));
  } else {
    items.push_back(Item("safeseh", "SafeSEH", kPass,
                         "a SafeSEH table of " + Counted(*config->seHandlerCount, "handler") + " at " +
                             HexNumber(*config->seHandlerTable),
                         safeSehWhy));
  }
  {
    constexpr std::uint32_t kCfInstrumented = 0x100;
    // Two places must agree: GUARD_CF in the header, which asks the loader for the checks, and
    // CF_INSTRUMENTED in GuardFlags, which says the code contains them. With just one of the two
    // the item is Missing, and the facts listed show which one lacks.
    const bool instrumented = config && config->guardFlags && (*config->guardFlags & kCfInstrumented);
    const bool cfg = (dll & kGuardCf) && instrumented;
    std::vector<std::string> facts{(dll & kGuardCf) ? "GUARD_CF" : "no GUARD_CF"};
    if (!config) {
      facts.push_back("no load configuration");
    } else if (!config->guardFlags) {
      facts.push_back(shortOf("GuardFlags"));
    } else {
      facts.push_back("GuardFlags " + HexNumber(*config->guardFlags) +
                      (instrumented ? "" : " without CF_INSTRUMENTED"));
      // GuardCFFunctionCount lies before GuardFlags in the structure, so it is present whenever
      // GuardFlags is.
      facts.push_back(Counted(*config->guardCFFunctionCount, "call target"));
    }
    items.push_back(Item("cfg", "Control Flow Guard", cfg ? kPass : kMissing,
                         (cfg ? "instrumented: " : "not instrumented: ") + Listed(facts),
                         "indirect calls are checked against the module's known call targets"));
  }
  {
    std::vector<std::string> writableCode, shared;
    for (const binimage::PeSectionHeader& s : h.layout.sections) {
      // Both bits must be on the same section; a writable data section beside an executable code
      // section is the normal case. A section can end up in both lists when it is shared as well.
      if ((s.characteristics & kScnMemWrite) && (s.characteristics & kScnMemExecute)) writableCode.push_back(s.name);
      if (s.characteristics & kScnMemShared) shared.push_back(s.name);
    }
    items.push_back(Item("writable_code", "No writable code", writableCode.empty() ? kPass : kMissing,
                         writableCode.empty() ? "no section both writable and executable"
                                              : "writable and executable: " + Listed(writableCode),
                         "code that can be written can be replaced"));
    items.push_back(Item("shared_sections", "No shared sections", shared.empty() ? kPass : kMissing,
                         shared.empty() ? "no shared section" : "shared: " + Listed(shared),
                         "a section shared between processes lets one process change another"));
  }
  {
    std::vector<std::string> readOnlyWanted;
    for (const binimage::PeSectionHeader& s : h.layout.sections) {
      // Goes by the section's name, so resources kept in a section named otherwise are not seen,
      // and a module without .rsrc passes.
      if (s.name == ".rsrc" && (s.characteristics & kScnMemWrite)) readOnlyWanted.push_back(s.name);
    }
    items.push_back(Item("readonly_resources", "Read-only resources", readOnlyWanted.empty() ? kPass : kMissing,
                         readOnlyWanted.empty() ? ".rsrc read-only or absent" : ".rsrc writable",
                         "resources the process can write can be changed after the module was checked"));
  }
  // The status is turned round here: having the directory is what counts against the module.
  items.push_back(Item("tls", "No TLS directory", h.hasTlsDirectory ? kMissing : kPass,
                       h.hasTlsDirectory ? "a TLS directory" : "none",
                       "TLS callbacks run on every thread of the host, before any of the module's own code"));
  {
    std::vector<std::string> entries;
    bool codeView = false;
    for (const binimage::PeDebugEntry& d : h.debugEntries) {
      // Type 2 is the CodeView entry, the one that names a PDB. Other types are listed by number
      // but do not make the item pass; a CodeView entry without a file name does.
      if (d.type == 2) {
        codeView = true;
        entries.push_back("CodeView" + (d.pdbName.empty() ? std::string(", no file named")
                                                          : ", names " + d.pdbName + ", " + PdbKey(d.guid, d.age)));
      } else {
        entries.push_back("type " + std::to_string(d.type));
      }
    }
    items.push_back(Item("debug_directory", "Debug directory", codeView ? kPass : kMissing,
                         entries.empty() ? "none" : Listed(entries),
                         "a crash dump is matched to the module's debug information through it"));
  }
  {
    std::vector<std::string> others;
    // Delay-loaded DLLs are held to the same rule, since they too end up in the host's process,
    // merely later, at the first call into them.
    for (const std::vector<std::string>* list : {&h.imports, &h.delayImports}) {
      for (const std::string& name : *list) {
        if (!IsWindowsDll(name)) others.push_back(name);
      }
    }
    std::vector<std::string> all = h.imports;
    all.insert(all.end(), h.delayImports.begin(), h.delayImports.end());
    items.push_back(Item("imports", "Imports from the system only", others.empty() ? kPass : kMissing,
                         others.empty() ? (all.empty() ? "no imports" : Listed(all)) : "outside the system: " + Listed(others),
                         "a DLL from elsewhere is loaded from the search path, where it can be planted"));
  }

  // Computed for unsigned modules as well and always with SHA-256, whatever a signature may use,
  // so the report can give the digest before the module is signed.
  const std::optional<binimage::Bytes> sha256 = binimage::AuthenticodeDigest(file, binimage::DigestAlgorithm::Sha256);
  if (sha256) *digest = binimage::HexOf(*sha256);
  const char* signatureWhy = "allow-listing and scanners refuse an unsigned module, or one changed since it was signed";
  if (!h.certificates) {
    items.push_back(Item("signature", "Authenticode signature", kMissing, "unsigned", signatureWhy));
  } else {
    std::string error;
    // Type 2 is PKCS#7 signed data, the form Authenticode uses. For another type nothing is parsed
    // and `error` stays empty, which is why the detail below names the type instead.
    const std::optional<binimage::SignedDigest> signedDigest =
        h.certificates->certificateType == 2 ? binimage::ReadSignedDigest(h.certificates->signedData, &error)
                                             : std::nullopt;
    if (!signedDigest) {
      items.push_back(Item("signature", "Authenticode signature", kMissing,
                           h.certificates->certificateType == 2 ? error
                                                                : "certificate type " +
                                                                      std::to_string(h.certificates->certificateType),
                           signatureWhy));
    } else {
      // The file is hashed again with the signature's own algorithm, because digests of different
      // algorithms cannot be compared: a SHA-1 signature is held against a SHA-1 digest, not
      // against the SHA-256 one above. A match shows that the file is as it was when signed, not
      // who signed it.
      const std::optional<binimage::Bytes> computed = binimage::AuthenticodeDigest(file, signedDigest->algorithm);
      const bool matches = computed && *computed == signedDigest->digest;
      items.push_back(Item("signature", "Authenticode signature", matches ? kPass : kMissing,
                           std::string("signed, ") + binimage::DigestName(signedDigest->algorithm) +
                               (matches ? " digest matches the file" : " digest does not match the file: changed since signed") +
                               " (the certificate chain is not checked)",
                           signatureWhy));
    }
  }
  return items;
}

std::vector<HardeningItem> ElfItems(const binimage::ElfHardening& h) {
  std::vector<HardeningItem> items;
  // Type 3 is ET_DYN, which shared libraries and position-independent executables have in common.
  // The PIE flag or an interpreter tells the executable apart, but that changes the detail alone;
  // either one passes.
  const bool sharedObject = h.type == 3;
  items.push_back(Item("pie", "PIE/PIC", sharedObject ? kPass : kMissing,
                       sharedObject ? (h.pieFlag || h.hasInterpreter ? "position-independent executable"
                                                                     : "shared object, position-independent")
                                    : "type " + std::to_string(h.type) + ", at a fixed address",
                       "code at a fixed address tells an attacker where it lies"));
  // A missing PT_GNU_STACK counts against the module just as an executable one does, as the system
  // may then fall back to an executable stack. `executableStack` is therefore looked at only once
  // the header is known to exist.
  items.push_back(Item("nx_stack", "NX stack", h.hasStackHeader && !h.executableStack ? kPass : kMissing,
                       !h.hasStackHeader ? "no PT_GNU_STACK: the stack may be executable"
                       : h.executableStack ? "PT_GNU_STACK executable"
                                           : "PT_GNU_STACK not executable",
                       "an executable stack runs whatever an overrun writes there"));
  // RELRO and BIND_NOW are separate items, so partial RELRO shows as a pass here and Missing in
  // the next one.
  items.push_back(Item("relro", "RELRO", h.hasRelro ? kPass : kMissing, h.hasRelro ? "PT_GNU_RELRO" : "no PT_GNU_RELRO",
                       "relocated pointers stay writable without it, the GOT among them"));
  items.push_back(Item("bind_now", "BIND_NOW (full RELRO)", h.bindNow ? kPass : kMissing,
                       h.bindNow ? "bound at load" : "lazy binding: the GOT stays writable",
                       "only with every symbol bound at load can RELRO cover the GOT"));
  items.push_back(Item("writable_code", "No writable code", h.writableAndExecutableSegment ? kMissing : kPass,
                       h.writableAndExecutableSegment ? "a loadable segment both writable and executable"
                                                      : "no segment both writable and executable",
                       "code that can be written can be replaced"));
  items.push_back(Item("text_relocations", "No text relocations", h.textRelocations ? kMissing : kPass,
                       h.textRelocations ? "TEXTREL" : "none",
                       "relocating code makes its pages writable at load"));
  {
    const auto uses = [&](const std::string& name) {
      return std::find(h.undefinedSymbols.begin(), h.undefinedSymbols.end(), name) != h.undefinedSymbols.end();
    };
    // The check functions live in the C library, so a module built with the protector shows them
    // as undefined symbols. The detail names __stack_chk_fail even when it was __stack_chk_guard
    // that was found.
    const bool protector = uses("__stack_chk_fail") || uses("__stack_chk_guard");
    items.push_back(Item("stack_protector", "Stack protector", protector ? kPass : kMissing,
                         protector ? "calls __stack_chk_fail" : "no __stack_chk_fail",
                         "a canary stops a stack overrun before the function returns"));
    std::vector<std::string> fortified;
    for (const std::string& name : h.undefinedSymbols) {
      // The length is tested first, so that `size() - 4` cannot wrap round for a short name.
      // "__memcpy_chk" has 12 characters, starts with "__" and ends in "_chk", so it is kept;
      // "memcpy" has 6 and stops at the first test.
      if (name.size() > 6 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 4, 4, "_chk") == 0 &&
          name != "__stack_chk_fail") {
        fortified.push_back(name);
      }
    }
    items.push_back(Item("fortify", "FORTIFY_SOURCE", fortified.empty() ? kMissing : kPass,
                         fortified.empty() ? "no *_chk function called" : Listed(fortified),
                         "checked string and memory functions stop an overrun whose size the compiler knows"));
  }
  items.push_back(Item("rpath", "No RPATH/RUNPATH", h.rpaths.empty() ? kPass : kMissing,
                       h.rpaths.empty() ? "none" : Listed(h.rpaths),
                       "a library path inside the file can load libraries from a writable folder"));
  {
    std::vector<std::string> others;
    for (const std::string& name : h.needed) {
      // Only the libraries the module itself asks for are looked at, not what those need in their
      // turn.
      if (!IsSystemLibrary(name)) others.push_back(name);
    }
    items.push_back(Item("imports", "Libraries from the system only", others.empty() ? kPass : kMissing,
                         others.empty() ? (h.needed.empty() ? "none needed" : Listed(h.needed))
                                        : "outside the system: " + Listed(others),
                         "a library from elsewhere is found through the search path, where it can be planted"));
  }
  return items;
}

}  // namespace

// These strings are also the status values in the JSON, so scripts depend on them. PrintHardening
// needs them to be at most 8 characters long.
const char* StatusName(HardeningStatus status) {
  switch (status) {
    case HardeningStatus::Pass:
      return "pass";
    case HardeningStatus::Missing:
      return "missing";
    case HardeningStatus::NotApplicable:
      return "n/a";
  }
  return "?";
}

// Reads the file and leaves the rest to the overload below, which callers that already hold the
// bytes use directly.
std::optional<HardeningReport> ReadHardening(const std::string& path, std::string* error) {
  const std::optional<binimage::Bytes> file = binimage::ReadFileBytes(path, error);
  if (!file) return std::nullopt;
  return ReadHardening(*file, path, error);
}

// Anything that does not start with "MZ" is tried as ELF, so the ELF reader's refusal also stands
// for "neither format". A file that starts with "MZ" but cannot be parsed as PE is refused at once
// and not tried as ELF.
std::optional<HardeningReport> ReadHardening(const binimage::Bytes& bytes, const std::string& path, std::string* error) {
  const binimage::Bytes* file = &bytes;
  HardeningReport report;
  if (file->size() >= 2 && (*file)[0] == 'M' && (*file)[1] == 'Z') {
    const std::optional<binimage::PeHardening> h = binimage::ReadPeHardening(*file, error);
    if (!h) return std::nullopt;
    // The machine is the first field of the COFF header, two bytes with the low one first: 4C 01
    // gives 0x4C | 0x01 << 8 = 0x14C, i386. It is read only after the PE reader has accepted the
    // file and located that header.
    const std::uint16_t machine = static_cast<std::uint16_t>((*file)[h->layout.coff] | (*file)[h->layout.coff + 1] << 8);
    report.format = std::string(h->layout.pe32Plus ? "PE32+" : "PE32") +
                    (machine == 0x14C ? " i386" : machine == 0x8664 ? " x86-64" : " machine " + HexNumber(machine)) +
                    ((h->characteristics & 0x2000) ? " DLL" : " executable");
    report.items = PeItems(*file, *h, &report.authenticodeSha256);
    for (const binimage::PeDebugEntry& d : h->debugEntries) {
      // With several CodeView entries that name a file, the last one wins and is what a PDB is
      // compared with. An entry without a name is passed over.
      if (d.type == 2 && !d.pdbName.empty()) report.codeView = HardeningReport::CodeView{d.guid, d.age};
    }
    return report;
  }
  const std::optional<binimage::ElfHardening> h = binimage::ReadElfHardening(*file, error);
  if (!h) {
    // AddHardening passes no `error`, hence the test. The right-hand side is built before the
    // assignment, so the reader's own reason survives inside the parentheses.
    if (error) *error = path + ": neither a PE nor an ELF module (" + *error + ")";
    return std::nullopt;
  }
  report.format = std::string("ELF64 ") + (h->type == 3 ? "shared object" : "type " + std::to_string(h->type));
  report.items = ElfItems(*h);
  return report;
}

// False means that the PDB could not be read. A PDB that belongs to another build still answers
// true and adds an item with the status Missing.
bool AddPdbItem(HardeningReport& report, const std::string& pdbPath, std::string* error) {
  const std::optional<binimage::Bytes> file =
      binimage::ReadFileBytes(pdbPath, error, binimage::kMaxPdbFileBytes, "a PDB");
  const std::optional<binimage::PdbIdentity> pdb = file ? binimage::ReadPdbIdentity(*file, error) : std::nullopt;
  if (!pdb) return false;
  // The DBI stream's age is the one debuggers compare; the info stream's
  // shown beside it when it differs.
  std::string identity = PdbKey(pdb->guid, pdb->dbiAge);
  if (pdb->age != pdb->dbiAge) identity += " (DBI stream; the info stream says age " + std::to_string(pdb->age) + ")";
  const HardeningReport::CodeView* wanted = report.codeView ? &*report.codeView : nullptr;
  // Both halves of the key must agree. If the module names age 2 and the PDB has the same GUID,
  // DBI age 2 and info age 3, it matches, and the detail mentions the 3.
  const bool matches = wanted && wanted->guid == pdb->guid && wanted->age == pdb->dbiAge;
  std::string detail = pdbPath + (matches ? " matches: " + identity : " does not match: it is " + identity);
  if (!matches) {
    detail += wanted ? ", the module names " + PdbKey(wanted->guid, wanted->age) : ", the module has no CodeView entry";
  }
  // Beside the debug directory, whose entry it is matched to.
  const auto after = std::find_if(report.items.begin(), report.items.end(),
                                  [](const HardeningItem& i) { return i.check == "debug_directory"; });
  // An ELF report has no "debug_directory" item, so the search ends at `end()`, which must not be
  // stepped past; the item then goes last.
  report.items.insert(after == report.items.end() ? after : after + 1,
                      Item("pdb", "PDB", matches ? kPass : kMissing, detail,
                           "a debugger takes the module's symbols only from the PDB of the same GUID and age"));
  return true;
}

// The digest's key is left out when there is no digest, as for ELF, so a reader of the JSON must
// not expect it to be present.
Json HardeningJson(const HardeningReport& report) {
  Json items = Json::array();
  for (const HardeningItem& i : report.items) {
    items.push_back({{"check", i.check},
                     {"name", i.name},
                     {"status", StatusName(i.status)},
                     {"detail", i.detail},
                     {"why", i.why}});
  }
  Json j{{"format", report.format}, {"items", items}};
  if (!report.authenticodeSha256.empty()) j["authenticode_sha256"] = report.authenticodeSha256;
  return j;
}

// Prints two blocks for each item, the detail beside the name and the reason beneath it, both
// starting in the same column.
void PrintHardening(std::ostream& out, const std::string& module, const HardeningReport& report, bool colour,
                    int columns) {
  const Painter painter(colour);
  const auto paint = [&](HardeningStatus status) {
    const std::string name = StatusName(status);
    // Gives 5 spaces after "n/a" and 1 after "missing". The padding is counted from the bare name
    // and added outside the painted text, as colour codes would otherwise be taken for visible
    // characters. A status name longer than 8 would make the subtraction wrap round.
    const std::string padding(8 - name.size(), ' ');
    if (status == HardeningStatus::NotApplicable) return name + padding;
    return (status == HardeningStatus::Pass ? painter.Green(name) : painter.Red(name)) + padding;
  };
  out << "Hardening of " << module << " (" << report.format << ")\n";
  std::size_t width = 0;
  for (const HardeningItem& i : report.items) width = std::max(width, i.name.size());
  // The detail and the reason in a column of their own, wrapped within it.
  const std::size_t indent = 8 + width + 2;
  // With "Imports from the system only" as the longest name, width is 28 and indent 38, which
  // leaves 42 of 80 columns. The comparison comes before the subtraction because the values are
  // unsigned; a terminal of 50 columns would leave 12 and gets the minimum of 20, so its lines run
  // over.
  const std::size_t room = std::max<std::size_t>(20, static_cast<std::size_t>(columns) > indent ? columns - indent : 0);
  const auto column = [&](const std::string& text) {
    std::string lines = Wrapped(text, room);
    // Indents the continuation lines only; the first line starts where the caller has already
    // brought the output.
    for (std::size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1)) {
      lines.insert(at + 1, indent, ' ');
    }
    return lines;
  };
  for (const HardeningItem& i : report.items) {
    out << paint(i.status) << i.name << std::string(width + 2 - i.name.size(), ' ') << column(i.detail) << '\n'
        << std::string(indent, ' ') << column("(" + i.why + ")") << '\n';
  }
  if (!report.authenticodeSha256.empty()) out << "Authenticode digest (sha256):\n  " << report.authenticodeSha256 << '\n';
}

// Both files are read before anything is written to `out`, so a failure leaves just the message on
// `err`. Missing items do not change the exit code: kExitOk says that the report could be made,
// not that the module passed.
int ShowHardening(const std::string& module, const std::string& pdb, bool json, std::ostream& out, std::ostream& err,
                  bool colour, int columns) {
  std::string error;
  std::optional<HardeningReport> report = ReadHardening(module, &error);
  if (!report) {
    err << "qca-inspect: " << module << ": " << error << '\n';
    return kExitUnreadable;
  }
  if (!pdb.empty() && !AddPdbItem(*report, pdb, &error)) {
    err << "qca-inspect: " << pdb << ": " << error << '\n';
    return kExitUnreadable;
  }
  if (json) {
    Json document{{"schema_version", kSchemaVersion}, {"module", module}};
    document["hardening"] = HardeningJson(*report);
    out << document.dump(2) << '\n';
  } else {
    PrintHardening(out, module, *report, colour, columns);
  }
  return kExitOk;
}

// Sums the report up in one line for --validate. The count of passes is always given, the other
// two only when they are not 0, and the missing items are named so that the line is of use without
// the full report.
std::string HardeningLine(const HardeningReport& report) {
  std::size_t passed = 0, notApplicable = 0;
  std::vector<std::string> missing;
  for (const HardeningItem& i : report.items) {
    if (i.status == HardeningStatus::Pass) ++passed;
    if (i.status == HardeningStatus::NotApplicable) ++notApplicable;
    if (i.status == HardeningStatus::Missing) missing.push_back(i.name);
  }
  std::string line = "Hardening (" + report.format + "): " + std::to_string(passed) + " pass";
  if (!missing.empty()) line += ", " + std::to_string(missing.size()) + " missing (" + Listed(missing) + ")";
  if (notApplicable) line += ", " + std::to_string(notApplicable) + " n/a";
  return line + "; --hardening shows why";
}

// Works on the bytes the caller has already read, so the file is not opened a second time. A
// module that cannot be parsed adds nothing and no message, as this is information beside the
// checks. `modeJson` is touched only under `json`, and `out` only without it.
void AddHardening(const binimage::Bytes& file, const std::string& module, bool json, std::ostream& out,
                  std::size_t columns, nlohmann::ordered_json* modeJson) {
  const std::optional<HardeningReport> report = ReadHardening(file, module, nullptr);
  if (!report) return;
  if (json) {
    (*modeJson)["hardening"] = HardeningJson(*report);
  } else {
    // The 2 goes to Wrapped together with the width, since a long list of missing items can run
    // over several lines.
    out << Wrapped(HardeningLine(*report), columns, 2) << '\n';
  }
}

}  // namespace inspect
