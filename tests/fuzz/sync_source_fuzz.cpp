// A followed list over any bytes a stranger's web server may hand over: a
// ZIP archive (unpacked as the fetch helper unpacks it) or a list, read and
// merged into a small list. A damaged input
// stops with a one-line error; a list read is merged so that its boards are
// each listed once, and merging the same list again changes nothing.
#include <cstdint>
#include <set>
#include <string>

#include "board/address.h"
#include "fuzz_check.h"
#include "sysop/formats/formats.h"
#include "sysop/fetch/fetcher.h"
#include "sysop/sync/archive.h"
#include "sysop/sync/fetch.h"
#include "sysop/sync/merge.h"

namespace {

using namespace zelto;

board::Record Board(const char* name, const char* number) {
  board::Record record;
  record.SetText(board::Field::kName, name);
  record.SetText(board::Field::kNumber, number);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  sysop::formats::Format format = sysop::formats::Format::kJson;
  if (sysop::sync::IsZip(bytes)) {
    try {
      sysop::sync::Member member = sysop::fetch::UnpackZip(bytes, sysop::sync::kBodyMax);
      FUZZ_CHECK(member.bytes.size() <= sysop::sync::kBodyMax);
      format = sysop::formats::FormatOfPath(member.name).value_or(sysop::formats::Format::kSyncterm);
      if (!sysop::formats::CanImport(format)) format = sysop::formats::Format::kSyncterm;
      bytes = std::move(member.bytes);
    } catch (const std::runtime_error& error) {
      FUZZ_CHECK(std::string(error.what()).find('\n') == std::string::npos);
      return 0;
    }
  }
  board::RecordList records;
  sysop::formats::ImportReport report;
  try {
    sysop::formats::Import(format, bytes, [&](const board::Record& r, size_t) { records.push_back(r); }, report);
  } catch (const sysop::formats::FormatError&) {
    return 0;
  }

  board::RecordList list;
  list.push_back(Board("Here", "here.example.org"));
  list.push_back(Board("Caller's", "bbs.example.org:2323"));
  sysop::sync::Claims claims;
  sysop::sync::Claims* all[] = {&claims};
  for (int round = 0; round < 2; ++round) {
    sysop::sync::SourceList source{&records, &claims, {}};
    const sysop::sync::Plan plan = sysop::sync::Merge(list, std::span(&source, 1), all, {});
    if (round == 1) FUZZ_CHECK(plan.empty());
    list = sysop::sync::Applied(list, plan);
  }
  std::set<std::string> keys;
  for (size_t i = 0; i < list.size(); ++i)
    if (auto key = board::AddressKey(list.Text(i, board::Field::kNumber))) FUZZ_CHECK(keys.insert(*key).second);
  return 0;
}
