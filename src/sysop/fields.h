// Fields as the sysop types them (UTF-8, on the command line) and as the
// commands print them (UTF-8), over the board's CP437 records.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "board/record.h"
#include "board/text.h"
#include "sysop/options.h"

namespace zelto::sysop {

// The field options every command that writes fields takes: --name,
// --sysop, --number, --disk, --nodes, --speed, --comment1, --comment2.
inline constexpr OptionRule kFieldOptions[] = {
    {"--name", true},  {"--sysop", true}, {"--number", true},   {"--disk", true},
    {"--nodes", true}, {"--speed", true}, {"--comment1", true}, {"--comment2", true},
};

// The field texts given as options, stored into record (CP437), counting
// what had to change. Gives the number of fields given.
int SetFieldsFromOptions(const Options& options, board::Record& record, board::TextCounts& counts);
// One text typed by the sysop, as the board stores it.
std::string StoredText(std::string_view utf8, board::TextCounts& counts);
// One line on standard error for each kind of change counted, prefixed
// "zelto COMMAND: ".
void WarnAboutCounts(std::string_view command, const board::TextCounts& counts);

// A field's text (CP437) as UTF-8 for the sysop's screen or a file.
std::string ShownText(std::string_view cp437);

}  // namespace zelto::sysop
