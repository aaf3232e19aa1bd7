// A page for a board's web site: one self-contained HTML file in UTF-8 (no
// scripts, nothing fetched from elsewhere) with the list as a table, every
// field escaped, and each telnet address a telnet:// link.
#include <string>

#include "board/address.h"
#include "board/text.h"
#include "sysop/formats/shared.h"

namespace zelto::sysop::formats {
namespace {

using board::Field;

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222;background:#fff}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #bbb;padding:.3em .6em;text-align:left;vertical-align:top}"
    "th{background:#eee}"
    "tbody tr:nth-child(even){background:#f7f7f7}";

void AppendEscaped(std::string& out, std::string_view utf8) {
  for (const char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

class HtmlWriter : public Writer {
 public:
  explicit HtmlWriter(const ExportInfo& info) : with_status_(info.with_status) {
    out_ += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    AppendEscaped(out_, info.board);
    out_ += "</title>\n<style>";
    out_ += kStyle;
    out_ += "</style>\n</head>\n<body>\n<h1>";
    AppendEscaped(out_, info.board);
    out_ += "</h1>\n<p>As of ";
    AppendEscaped(out_, info.date);
    out_ += ".</p>\n<table>\n<thead><tr><th>Name</th><th>Sysop</th><th>Address</th><th>Disk</th>"
            "<th>Nodes</th><th>Speed</th><th>Comment</th>";
    if (with_status_) out_ += "<th>Last answered</th><th>Last tried</th>";
    out_ += "</tr></thead>\n<tbody>\n";
  }

  void Add(const board::Record& record, const EntryStatus& status) override {
    out_ += "<tr>";
    for (const Field field : {Field::kName, Field::kSysop, Field::kNumber, Field::kDisk, Field::kNodes, Field::kSpeed}) {
      out_ += "<td>";
      text_.clear();
      board::AppendFieldUtf8(text_, record.Text(field));
      const auto address = field == Field::kNumber ? board::ReadAddress(record.Text(field)) : std::nullopt;
      if (address && address->protocol == board::Protocol::kTelnet) {
        out_ += "<a href=\"telnet://";
        AppendEscaped(out_, address->IsIpv6() ? "[" + address->host + "]" : address->host);
        out_ += ':';
        out_ += std::to_string(address->port);
        out_ += "\">";
        AppendEscaped(out_, text_);
        out_ += "</a>";
      } else {
        AppendEscaped(out_, text_);
      }
      out_ += "</td>";
    }
    out_ += "<td>";
    comment_.clear();
    AppendComment(comment_, record);
    text_.clear();
    board::AppendFieldUtf8(text_, comment_);
    AppendEscaped(out_, text_);
    out_ += "</td>";
    if (with_status_) {
      for (const auto& time : {status.last_answered, status.last_tried}) {
        out_ += "<td>";
        if (time) out_ += Iso8601(*time);
        out_ += "</td>";
      }
    }
    out_ += "</tr>\n";
  }

  void Finish() override { out_ += "</tbody>\n</table>\n</body>\n</html>\n"; }

 private:
  bool with_status_;
  std::string text_, comment_;
};

}  // namespace

std::unique_ptr<Writer> MakeHtmlWriter(const ExportInfo& info) { return std::make_unique<HtmlWriter>(info); }

}  // namespace zelto::sysop::formats
