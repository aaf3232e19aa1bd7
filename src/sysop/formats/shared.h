// What the formats share among themselves: each format's reader and writer,
// and the helpers more than one of them uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "board/ascii.h"
#include "board/record.h"
#include "sysop/formats/formats.h"

namespace zelto::sysop::formats {

void ReadSyncterm(std::string_view input, const RecordSink& sink, ImportReport& report);
void ReadCsv(std::string_view input, const RecordSink& sink, ImportReport& report);
void ReadJson(std::string_view input, const RecordSink& sink, ImportReport& report);

std::unique_ptr<Writer> MakeSynctermWriter(const ExportInfo& info);
std::unique_ptr<Writer> MakeCsvWriter(const ExportInfo& info);
std::unique_ptr<Writer> MakeJsonWriter(const ExportInfo& info);
std::unique_ptr<Writer> MakeHtmlWriter(const ExportInfo& info);

// A record's two comment fields as one comment: Comment1, a blank, Comment2
// (CP437, appended to out).
void AppendComment(std::string& out, const board::Record& record);

// Stores one comment (CP437, already cleaned) in Comment1 and Comment2,
// split at the last blank that lets the rest fit (else after 79 bytes);
// counts a comment too long for both as shortened.
void SplitComment(std::string_view comment, board::Record& record, board::TextCounts& counts);

// "2025-01-31T12:00:00Z" for seconds since 1970.
std::string Iso8601(int64_t seconds);

// The name of a record for a message: UTF-8.
std::string NameOf(const board::Record& record);

using board::AsciiLower;
using board::EqualNoCase;

}  // namespace zelto::sysop::formats
