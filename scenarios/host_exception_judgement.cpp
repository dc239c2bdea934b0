#include "scenarios/host_exception_judgement.h"

#include "host/host_objects.h"

namespace scenarios {

bool GivesBack(const std::string& call) {
  return call.rfind("Memory.Free", 0) == 0 || call.find(".Release") != std::string::npos;
}

bool RaisesBefore(RaiseMode mode, std::size_t n, std::size_t k, const std::string& call) {
  if (mode == RaiseMode::BeforeTheWork) return n == k;
  return mode == RaiseMode::FromThereOn && n >= k && !GivesBack(call);
}

bool RaisesAfter(RaiseMode mode, std::size_t n, std::size_t k, const std::string& call) {
  if (mode == RaiseMode::AfterTheWork) return n == k;
  return mode == RaiseMode::FromThereOn && n >= k && GivesBack(call);
}

bool InInitialize(const std::vector<PhasedCall>& calls, std::size_t k) {
  if (calls[k].phase != Phase::MakingCodecInfo) return false;
  for (std::size_t j = k; j-- > 0 && calls[j].phase == Phase::MakingCodecInfo;) {
    if (calls[j].call == "Provider.AcquireService(Qalm Error Manager Service)") return true;
  }
  return false;
}

bool MayPassOut(RaiseMode mode, Phase passedOutOf, const std::vector<PhasedCall>& calls, std::size_t k) {
  return mode == RaiseMode::FromThereOn || passedOutOf != Phase::MakingCodecInfo || InInitialize(calls, k);
}

namespace {

bool InDestructor(Phase phase) { return phase == Phase::CodecInfoRelease || phase == Phase::IteratorRelease; }

}  // namespace

Allowance AllowanceOf(RaiseMode mode, Phase phase, const std::string& call) {
  Allowance a;
  a.soundOnly = mode == RaiseMode::FromThereOn || (InDestructor(phase) && GivesBack(call));
  if (mode != RaiseMode::BeforeTheWork) return a;
  const auto argument = [&](const std::string& prefix) { return call.substr(prefix.size(), call.size() - prefix.size() - 1); };
  if (call.rfind("Memory.Free(", 0) == 0 && call != "Memory.Free(unknown)") {
    a.block = true;
    a.blockBytes = static_cast<std::uint32_t>(std::stoul(argument("Memory.Free(")));
  } else if (call.rfind("Provider.ReleaseService(", 0) == 0) {
    a.service = argument("Provider.ReleaseService(");
  } else if (call == "StringTable.ReleaseTable") {
    a.reference = "StringTable";
  } else if (call.size() > 8 && call.compare(call.size() - 8, 8, ".Release") == 0) {
    a.reference = call.substr(0, call.size() - 8);
  }
  return a;
}

std::string LeftBehind(devhost::DevHost& host, const Allowance& a) {
  std::vector<std::string> left;
  const auto stats = host.memory().stats();
  const bool allowedBlock = a.block && stats.liveBlocks == 1 && stats.liveBytes == a.blockBytes;
  if (a.soundOnly) {
    if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
    if (stats.unknownFrees) left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
    for (const char* service : {brisa::kMemoryServiceName, brisa::kHostServiceName, brisa::kStringResourceServiceName}) {
      if (host.releases(service) > host.acquisitions(service)) left.push_back(std::string(service) + " given back too often");
    }
    for (const std::string& v : host.contractViolations()) left.push_back(v);
    std::string text;
    for (const std::string& l : left) text += (text.empty() ? "" : "; ") + l;
    return text;
  }
  if (stats.liveBlocks && !allowedBlock) {
    left.push_back(std::to_string(stats.liveBlocks) + " blocks (" + std::to_string(stats.liveBytes) + " bytes) not freed");
  }
  if (stats.guardViolations) left.push_back(std::to_string(stats.guardViolations) + " blocks overran their end");
  if (stats.unknownFrees) left.push_back(std::to_string(stats.unknownFrees) + " frees of blocks not handed out or freed twice");
  const std::pair<const char*, std::uint32_t> references[] = {{"Provider", host.providerReferences()},
                                                              {"HostContext", host.hostContextReferences()},
                                                              {"ErrorManager", host.errorManagerReferences()}};
  for (const auto& [object, count] : references) {
    if (count > (a.reference == object ? 1u : 0u)) left.push_back(std::to_string(count) + " " + object + " references held");
  }
  if (host.liveStringTables() > (a.reference == "StringTable" ? 1u : 0u)) {
    left.push_back(std::to_string(host.liveStringTables()) + " string tables not released");
  }
  for (const char* service : {brisa::kMemoryServiceName, brisa::kHostServiceName, brisa::kStringResourceServiceName}) {
    const std::uint32_t held = host.acquisitions(service) - host.releases(service);
    if (held > (a.service == service ? 1u : 0u)) {
      left.push_back(std::string(service) + " acquired " + std::to_string(host.acquisitions(service)) +
                     " times, given back " + std::to_string(host.releases(service)));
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
