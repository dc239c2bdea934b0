/*
 * Loads a module under the development host and asks it for its media types and codecs, keeping
 * result codes beside the data so that one failing codec does not end the listing. A session comes
 * only from a successful Open, and List can then run once per language on it. Calls into the
 * module are announced through NoteCall first, so that a crash or hang can be placed.
 */
#include "inspect/session/host_session.h"

#include <algorithm>
#include <cstring>

#include "catalogue/flavor_catalogue.h"
#include "devhost/text.h"
#include "inspect/session/isolation.h"
#include "inspect/output/text_format.h"
#include "interfaces/descriptor_layout.h"
#include "interfaces/format_record.h"
#include "interfaces/icodec_info.h"

namespace inspect {

using namespace brisa;

namespace {

// Limits the units of a text and the bytes of a record alike, so that a wild size from a module
// does not become a huge allocation.
constexpr std::uint32_t kMaxText = 4096;

// A wide text through a length query; the length counts the NUL or not.
template <class Query>
Result ReadText(Query query, bool lengthCountsNul, std::u16string* text) {
  std::uint32_t length = 0;
  Result result = query(nullptr, &length);
  if (result != ResultOk) return result;
  // Room for the NUL either way: "MP3" reported as 4 with it or as 3 without it gives 4 units.
  const std::uint32_t units = lengthCountsNul ? length : length + 1;
  // Zero also catches a length of 0xFFFFFFFF, which wraps round when 1 is added.
  if (units == 0 || units > kMaxText) return ResultFailure;
  std::u16string buffer(units, u'\0');
  result = query(buffer.data(), &length);
  // Cuts at the first NUL; if the module filled the buffer, the string's own terminator stops the
  // scan.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  *text = buffer;
  return result;
}

// Each early return leaves hasRecord false, while the result and size read so far stay in the row
// for the reader.
void ReadRecord(ICodecInfo* info, FlavorRow& row) {
  std::uint32_t size = 0;
  row.recordResult = info->GetFormatRecord(nullptr, &size);
  if (row.recordResult != ResultOk) return;
  row.recordSize = size;
  if (size == 0 || size > kMaxText) return;
  std::vector<std::uint8_t> buffer(size, kUnwritten);
  row.recordResult = info->GetFormatRecord(buffer.data(), &size);
  if (row.recordResult != ResultOk || buffer.size() < sizeof(FormatRecord)) return;
  FormatRecord record;
  // Copied out because a byte buffer promises no alignment for a FormatRecord.
  std::memcpy(&record, buffer.data(), sizeof record);
  const auto nul = std::find(std::begin(record.codec), std::end(record.codec), '\0');
  if (nul == std::end(record.codec)) return;
  row.codec.assign(record.codec, nul);
  row.number = record.flavorNumber;
  row.kbps = record.kbps;
  row.record = buffer;
  row.hasRecord = true;
}

}  // namespace

std::unique_ptr<HostSession> HostSession::Open(const std::filesystem::path& module, std::u16string folder,
                                               std::string* error) {
  std::unique_ptr<HostSession> session(new HostSession());
  session->host_.settings().folder = std::move(folder);
  NoteCall("loading the module");
  session->module_ = devhost::LoadedModule::Load(module, error);
  NoteCall("");
  if (!session->module_) return nullptr;
  return session;
}

Listing HostSession::List(std::uint32_t language) {
  Listing listing;
  listing.language = language;
  host_.settings().language = language;
  ICodecIterator* iterator = nullptr;
  const std::size_t tablesBefore = host_.openedTables().size();
  NoteCall("QGetCodecIterator");
  listing.entryResult = module_->entry()(&iterator, host_.provider(), host_.hostContext());
  // The list of tables grows over the session, so the first new one sits at the old size. It is
  // taken before the result is tested, so a failed entry call still shows its table.
  if (const auto tables = host_.openedTables(); tables.size() > tablesBefore) listing.stringTable = tables[tablesBefore];
  if (listing.entryResult != ResultOk || !iterator) return listing;

  std::uint32_t mediaTypes = 0;
  NoteCall("GetMediaTypeCount");
  if (iterator->GetMediaTypeCount(&mediaTypes) == ResultOk) {
    for (std::uint32_t i = 0; i < mediaTypes && i < kMaxCodecs; ++i) {
      NoteCall("GetMediaTypeName(" + std::to_string(i) + ")");
      std::u16string name;
      ReadText([&](char16_t* b, std::uint32_t* l) { return iterator->GetMediaTypeName(i, b, l); }, true, &name);
      listing.mediaTypes.push_back(name);
    }
  }
  NoteCall("GetCodecCount");
  iterator->GetCodecCount(&listing.codecCount);
  // codecCount keeps the number claimed even when the rows stop short: a claim of 5000 gives 4096
  // rows.
  for (std::uint32_t i = 0; i < listing.codecCount && i < kMaxCodecs; ++i) {
    FlavorRow row;
    row.position = i;
    ICodecInfo* info = nullptr;
    const std::string position = "(" + std::to_string(i) + ")";
    NoteCall("GetCodecInfo" + position);
    row.infoResult = iterator->GetCodecInfo(i, &info);
    if (row.infoResult == ResultOk && info) {
      NoteCall("GetName of codec info " + position);
      row.nameResult = ReadText([&](char16_t* b, std::uint32_t* l) { return info->GetName(b, l); }, false, &row.name);
      NoteCall("GetFormatRecord of codec info " + position);
      ReadRecord(info, row);
      NoteCall("Release of codec info " + position);
      info->Release();
    }
    listing.flavors.push_back(std::move(row));
  }
  NoteCall("the iterator's Release");
  iterator->Release();
  NoteCall("");
  return listing;
}

}  // namespace inspect
