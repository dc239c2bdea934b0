#include "scenarios/host_exception_judgement.h"

#include "host/host_objects.h"

namespace scenarios {

bool RaisesBefore(RaiseMode mode, std::size_t n, std::size_t k, const devhost::HostCall& call) {
  if (mode == RaiseMode::BeforeTheWork) return n == k;
  return mode == RaiseMode::FromThereOn && n >= k && !devhost::GivesBack(call);
}

bool RaisesAfter(RaiseMode mode, std::size_t n, std::size_t k, const devhost::HostCall& call) {
  if (mode == RaiseMode::AfterTheWork) return n == k;
  return mode == RaiseMode::FromThereOn && n >= k && devhost::GivesBack(call);
}

bool InInitialize(const std::vector<PhasedCall>& calls, std::size_t k) {
  if (calls[k].phase != Phase::MakingCodecInfo) return false;
  // The constructor's request for the error manager: Initialize's calls follow it.
  const devhost::HostCall constructorsRequest{devhost::HostCallKind::ProviderAcquireService,
                                              brisa::kErrorManagerServiceName};
  for (std::size_t j = k; j-- > 0 && calls[j].phase == Phase::MakingCodecInfo;) {
    if (calls[j].call == constructorsRequest) return true;
  }
  return false;
}

bool MayPassOut(RaiseMode mode, Phase passedOutOf, const std::vector<PhasedCall>& calls, std::size_t k) {
  return mode == RaiseMode::FromThereOn || passedOutOf != Phase::MakingCodecInfo || InInitialize(calls, k);
}

namespace {

bool InDestructor(Phase phase) { return phase == Phase::CodecInfoRelease || phase == Phase::IteratorRelease; }

}  // namespace

Allowance AllowanceOf(RaiseMode mode, Phase phase, const devhost::HostCall& call) {
  Allowance a;
  a.soundOnly = mode == RaiseMode::FromThereOn || (InDestructor(phase) && devhost::GivesBack(call));
  if (mode != RaiseMode::BeforeTheWork) return a;
  using devhost::HostCallKind;
  switch (call.kind) {
    case HostCallKind::MemoryFree:
      if (call.argument == "unknown") break;  // a block not handed out
      a.block = true;
      a.blockBytes = static_cast<std::uint32_t>(std::stoul(call.argument));
      break;
    case HostCallKind::ProviderReleaseService: a.service = call.argument; break;
    case HostCallKind::StringTableReleaseTable: a.reference = "StringTable"; break;
    case HostCallKind::ProviderRelease: a.reference = "Provider"; break;
    case HostCallKind::HostContextRelease: a.reference = "HostContext"; break;
    case HostCallKind::ErrorManagerRelease: a.reference = "ErrorManager"; break;
    // An item's reference is the session's to allow (Session::CheckItems).
    case HostCallKind::ItemRelease: a.reference = "Item(" + call.argument + ")"; break;
    default: break;
  }
  return a;
}

std::string LeftBehind(devhost::DevHost& host, const Allowance& a) {
  constexpr const char* kServices[] = {brisa::kMemoryServiceName, brisa::kHostServiceName,
                                       brisa::kStringResourceServiceName};
  std::vector<std::string> left;
  const auto stats = host.memory().stats();
  const bool allowedBlock = a.block && stats.liveBlocks == 1 && stats.liveBytes == a.blockBytes;
  if (!a.soundOnly && stats.liveBlocks && !allowedBlock) {
    left.push_back(std::to_string(stats.liveBlocks) + " blocks (" + std::to_string(stats.liveBytes) +
                   " bytes) not freed");
  }
  if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
  if (stats.unknownFrees) {
    left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
  }
  if (a.soundOnly) {
    for (const char* service : kServices) {
      if (host.releases(service) > host.acquisitions(service)) {
        left.push_back(std::string(service) + " given back too often");
      }
    }
  } else {
    const std::pair<const char*, std::uint32_t> references[] = {{"Provider", host.providerReferences()},
                                                                {"HostContext", host.hostContextReferences()},
                                                                {"ErrorManager", host.errorManagerReferences()}};
    for (const auto& [object, count] : references) {
      if (count > (a.reference == object ? 1u : 0u)) {
        left.push_back(std::to_string(count) + " " + object + " references held");
      }
    }
    if (host.liveStringTables() > (a.reference == "StringTable" ? 1u : 0u)) {
      left.push_back(std::to_string(host.liveStringTables()) + " string tables not released");
    }
    for (const char* service : kServices) {
      const std::uint32_t held = host.acquisitions(service) - host.releases(service);
      if (held > (a.service == service ? 1u : 0u)) {
        left.push_back(std::string(service) + " acquired " + std::to_string(host.acquisitions(service)) +
                       " times, given back " + std::to_string(host.releases(service)));
      }
    }
  }
  for (const std::string& v : host.contractViolations()) left.push_back(v);
  std::string text;
  for (const std::string& l : left) text += (text.empty() ? "" : "; ") + l;
  return text;
}

std::string Unsound(devhost::DevHost& host) {
  Allowance sound;
  sound.soundOnly = true;
  return LeftBehind(host, sound);
}

}  // namespace scenarios
