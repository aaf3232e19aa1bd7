// A page for a board's web site: one self-contained HTML file in UTF-8,
// nothing fetched from elsewhere (its policy forbids it), dark in the
// sample board's colours; on a phone each row becomes a card.
//
// Without JavaScript it is the whole list as a table, each telnet, SSH and
// RLogin address a link of its scheme. Its one script, inline and the same
// on every page, adds a search box that filters the rows as you type, sorts
// by a click on a column's heading, counts the rows shown, and keeps the
// search and the sort in the address's fragment so a link shows the same
// view; of a long list it draws 200 rows at a time, with a button for more.
// The script reads the table's text and never evaluates any of it; every
// field is escaped on the way in, so no entry becomes markup.
//
// When the board has been checked, each row also says how the board stands
// (answered at the last check, failed since a date, never answered), the
// share of its last checks it answered, and draws those checks as a small
// inline SVG: one mark per check, newest on the right.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "board/address.h"
#include "board/text.h"
#include "sysop/formats/shared.h"

namespace zelto::sysop::formats {
namespace {

using board::Field;

// The VGA palette's colours: text in grey, cyan and white on black (each
// at least 4.5:1 against its background), frames in light blue, headings
// white on blue, answered green, failed red.
constexpr std::string_view kStyle = R"(
:root{color-scheme:dark}
html{background:#000;color:#aaa}
body{margin:0 auto;padding:1rem;max-width:96rem;font:16px/1.4 "Px437 IBM VGA 8x16","Px437 IBM VGA8","Web437 IBM VGA 8x16","Perfect DOS VGA 437","PxPlus IBM VGA8","Less Perfect DOS VGA","DejaVu Sans Mono","Liberation Mono",Consolas,Menlo,monospace}
h1{margin:0 0 .5rem;padding:.25rem .75rem;background:#00a;color:#fff;font-size:1.5rem;font-weight:normal;border:2px solid #55f;letter-spacing:.1em}
p{margin:.5rem 0}
a{color:#5ff}
a:visited{color:#f5f}
:focus-visible{outline:3px solid #ff5;outline-offset:2px}
.tools{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center;margin:.75rem 0}
.tools[hidden]{display:none}
label{color:#5ff}
input{font:inherit;color:#fff;background:#000;border:2px solid #55f;padding:.2rem .4rem;width:20rem;max-width:100%}
output{color:#fff}
.scroll{overflow-x:auto;border:2px solid #55f}
table{border-collapse:collapse;width:100%}
caption{text-align:left;padding:.4rem .6rem;color:#5ff;caption-side:top}
th,td{padding:.25rem .6rem;text-align:left;vertical-align:top}
thead th{background:#00a;color:#fff;font-weight:normal;white-space:nowrap}
th button{font:inherit;color:inherit;background:none;border:0;padding:0;cursor:pointer;text-decoration:underline dotted}
th[aria-sort=ascending] button::after{content:" \25b2"}
th[aria-sort=descending] button::after{content:" \25bc"}
tbody tr:nth-child(even){background:#111}
tbody tr:hover{background:#002}
#more{font:inherit;color:#fff;background:#00a;border:2px solid #55f;padding:.2rem .8rem;margin:.75rem 0;cursor:pointer}
#more[hidden]{display:none}
.up{color:#5f5}
.down{color:#f55}
.rep{color:#ff5;margin-left:1ch}
.h,td svg{display:block;margin-top:.2rem;width:180px;height:12px}
.a{stroke:#5f5;stroke-width:12;stroke-dasharray:2 1}
.f{stroke:#f55;stroke-width:3;stroke-dasharray:2 1}
.n{stroke:#777;stroke-width:1;stroke-dasharray:1 2}
.legend svg{display:inline;vertical-align:middle;margin:0 .3rem;width:9px;height:12px}
@media (max-width:600px){
body{padding:.5rem;font-size:14px}
h1{font-size:1.2rem}
.scroll{overflow:visible;border:0}
table,tbody,tr,td,caption{display:block}
thead tr{display:flex;flex-wrap:wrap;gap:0 1rem;padding:.3rem .6rem}
thead th{padding:0}
thead th:not([data-key]){display:none}
tbody tr{border:2px solid #55f;border-top:0;padding:.4rem .6rem}
td{padding:.1rem 0;min-width:0}
}
)";

// A column of the table: its heading, and how its cells look on a wide
// screen and on a phone's card. The page's style names the cells by their
// place in the row, which depends on the columns left out.
struct Column {
  const char* heading;  // the th's attributes and text
  const char* wide;     // its cells' declarations on a wide screen ("" none)
  const char* card;     // on a phone's card
  const char* label;    // the label before its text on a card ("" none)
};
constexpr Column kNameColumn = {"data-key=\"name\" data-search>Name", "color:#fff;min-width:12ch", "", ""};
constexpr Column kSysopColumn = {"data-key=\"sysop\" data-search>Sysop", "", "", "Sysop"};
constexpr Column kAddressColumn = {"data-key=\"address\" data-search>Address", "", "", ""};
constexpr Column kNodesColumn = {">Nodes", "text-align:right", "display:inline-block;margin-right:1.5em", "Nodes"};
constexpr Column kSpeedColumn = {">Speed", "text-align:right", "display:inline-block;margin-right:1.5em", "Speed"};
constexpr Column kDiskColumn = {">Disk", "min-width:7ch", "display:inline-block;margin-right:1.5em", "Disk"};
constexpr Column kCommentColumn = {"data-search>Comment", "min-width:14ch", "", ""};
constexpr Column kAnsweredColumn = {"data-key=\"answered\" data-type=\"time\">Last answered", "min-width:11ch", "", ""};
constexpr Column kShareColumn = {"data-key=\"share\" data-type=\"share\">Answered", "white-space:nowrap", "", "Answered"};

constexpr std::string_view kScript = R"(
(function () {
  "use strict";
  var table = document.getElementById("boards");
  var tools = document.getElementById("tools");
  var box = document.getElementById("search");
  var count = document.getElementById("count");
  var more = document.getElementById("more");
  if (!table || !tools || !box || !count || !more || !window.URLSearchParams) return;
  // Rows drawn at once: a long list shows its first rows and a button for
  // the next ones, so a keypress never waits for thousands of rows.
  var STEP = 200;
  var body = table.tBodies[0];
  var rows = Array.prototype.slice.call(body.rows);
  var total = rows.length;
  var heads = table.tHead.rows[0].cells;
  var searchable = [];
  var i, j;
  for (i = 0; i < heads.length; i++) if (heads[i].hasAttribute("data-search")) searchable.push(i);
  // What a search looks in, once: the searched columns' text, in lower case.
  var texts = new Array(total);
  for (i = 0; i < total; i++) {
    var parts = [];
    for (j = 0; j < searchable.length; j++) parts.push(rows[i].cells[searchable[j]].textContent);
    texts[i] = parts.join("\n").toLowerCase();
  }
  var collator = new Intl.Collator(undefined, {sensitivity: "base", numeric: true});
  var state = {q: "", sort: "", dir: "asc"};
  var order = rows.map(function (row, index) { return index; });
  var matches = order;
  var limit = STEP;
  var drawn = [];

  function plural(n) { return n + (n === 1 ? " board" : " boards"); }

  function draw() {
    var n = Math.min(matches.length, limit);
    var same = n === drawn.length;
    for (var d = 0; same && d < n; d++) same = drawn[d] === matches[d];
    if (!same) {
      var fragment = document.createDocumentFragment();
      for (var k = 0; k < n; k++) fragment.appendChild(rows[matches[k]]);
      body.textContent = "";
      body.appendChild(fragment);
      drawn = matches.slice(0, n);
    }
    var words = matches.length === total ? plural(total) : matches.length + " of " + plural(total);
    count.value = n < matches.length ? words + ", the first " + n + " shown" : words;
    more.hidden = n >= matches.length;
    more.textContent = "Show " + Math.min(STEP, matches.length - n) + " more";
  }

  function filter() {
    var words = state.q.toLowerCase().split(/\s+/).filter(function (w) { return w; });
    matches = words.length === 0 ? order : order.filter(function (r) {
      for (var w = 0; w < words.length; w++) if (texts[r].indexOf(words[w]) < 0) return false;
      return true;
    });
    draw();
  }

  function column(key) {
    for (var c = 0; c < heads.length; c++) if (heads[c].getAttribute("data-key") === key) return c;
    return -1;
  }

  function sort() {
    var c = column(state.sort);
    for (var h = 0; h < heads.length; h++) {
      if (!heads[h].hasAttribute("data-key")) continue;
      if (h === c) heads[h].setAttribute("aria-sort", state.dir === "desc" ? "descending" : "ascending");
      else heads[h].removeAttribute("aria-sort");
    }
    order = rows.map(function (row, index) { return index; });
    if (c < 0) return;
    var type = heads[c].getAttribute("data-type");
    var keys = rows.map(function (row) {
      var cell = row.cells[c];
      if (type === "time") return Number(cell.getAttribute("data-v"));
      var share = parseInt(cell.textContent, 10);
      if (type === "share") return isNaN(share) ? -1 : share;
      return cell.textContent.trim();
    });
    var sign = state.dir === "desc" ? -1 : 1;
    order.sort(function (a, b) {
      var d = type ? keys[a] - keys[b] : collator.compare(keys[a], keys[b]);
      return d !== 0 ? sign * d : a - b;
    });
  }

  function save() {
    var params = new URLSearchParams();
    if (state.q) params.set("q", state.q);
    if (state.sort) params.set("sort", state.sort);
    if (state.sort && state.dir === "desc") params.set("dir", "desc");
    var text = params.toString();
    history.replaceState(null, "", text ? "#" + text : location.pathname + location.search);
  }

  function load() {
    var params = new URLSearchParams(location.hash.replace(/^#/, ""));
    state.q = params.get("q") || "";
    var key = params.get("sort") || "";
    state.sort = column(key) >= 0 ? key : "";
    state.dir = params.get("dir") === "desc" ? "desc" : "asc";
    box.value = state.q;
    limit = STEP;
    sort();
    filter();
  }

  for (i = 0; i < heads.length; i++) {
    var key = heads[i].getAttribute("data-key");
    if (!key) continue;
    var button = document.createElement("button");
    button.type = "button";
    button.setAttribute("data-key", key);
    while (heads[i].firstChild) button.appendChild(heads[i].firstChild);
    heads[i].appendChild(button);
    button.addEventListener("click", function (event) {
      var by = event.currentTarget.getAttribute("data-key");
      state.dir = state.sort === by && state.dir === "asc" ? "desc" : "asc";
      state.sort = by;
      limit = STEP;
      sort();
      filter();
      save();
    });
  }
  box.addEventListener("input", function () {
    state.q = box.value;
    limit = STEP;
    filter();
    save();
  });
  more.addEventListener("click", function () {
    limit += STEP;
    draw();
  });
  window.addEventListener("hashchange", load);
  tools.hidden = false;
  load();
})();
)";

// What the page allows itself: its own inline style and script, nothing
// loaded from anywhere, no form sent, no base address.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; base-uri 'none'; "
    "form-action 'none'";

// The strip of checks: each a mark 3 units apart, 2 wide, newest on the
// right of 60 places; runs of answered ones a dashed green line drawn
// tall, failed ones a low red one, places with no check yet a dotted grey
// base line. Each run ends on a whole place, so the dashes line up whether
// or not the viewer restarts the dash pattern for each run.
constexpr int kPlaces = 60;
constexpr int kPlaceWidth = 3;

void AppendRuns(std::string& out, const std::vector<bool>& tries, bool answered, int first_place,
                std::string_view css_class, std::string_view y) {
  std::string d;
  int at = -1;  // where the pen stands, in units
  for (size_t i = 0; i < tries.size();) {
    if (tries[i] != answered) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < tries.size() && tries[end] == answered) ++end;
    const int x = (first_place + static_cast<int>(i)) * kPlaceWidth;
    const int length = static_cast<int>(end - i) * kPlaceWidth;
    if (at < 0) {
      d += "M" + std::to_string(x) + " ";
      d += y;
    } else {
      d += "m" + std::to_string(x - at) + " 0";
    }
    d += "h" + std::to_string(length);
    at = x + length;
    i = end;
  }
  if (d.empty()) return;
  out += "<path class=\"";
  out += css_class;
  out += "\" d=\"" + d + "\"/>";
}

void AppendStrip(std::string& out, const std::vector<bool>& tries) {
  const size_t kept = std::min(tries.size(), static_cast<size_t>(kPlaces));
  const std::vector<bool> last(tries.end() - static_cast<std::ptrdiff_t>(kept), tries.end());
  const int first_place = kPlaces - static_cast<int>(kept);
  // The cell's text says the same in words, so the picture is left out of
  // what a screen reader reads.
  out += "<svg viewBox=\"0 0 180 12\" aria-hidden=\"true\">";
  if (first_place > 0) out += "<path class=\"n\" d=\"M0 11.5h" + std::to_string(first_place * kPlaceWidth) + "\"/>";
  AppendRuns(out, last, true, first_place, "a", "6");
  AppendRuns(out, last, false, first_place, "f", "10.5");
  out += "</svg>";
}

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

std::string_view SchemeOf(board::Protocol protocol) {
  switch (protocol) {
    case board::Protocol::kTelnet: return "telnet";
    case board::Protocol::kSsh: return "ssh";
    case board::Protocol::kRlogin: return "rlogin";
    case board::Protocol::kModem: break;
  }
  return "";
}

std::string Day(int64_t seconds) { return Iso8601(seconds).substr(0, 10); }

class HtmlWriter : public Writer {
 public:
  explicit HtmlWriter(const ExportInfo& info) : with_status_(info.with_status) {
    const auto blank = [&](Field field) {
      return std::find(info.blank_everywhere.begin(), info.blank_everywhere.end(), field) !=
             info.blank_everywhere.end();
    };
    // The columns of fields some entry fills: Nodes, Speed and Disk are
    // empty on most lists.
    std::vector<const Column*> columns = {&kNameColumn};
    constexpr std::pair<Field, const Column*> kFieldColumns[] = {{Field::kSysop, &kSysopColumn},
                                                                 {Field::kNumber, &kAddressColumn},
                                                                 {Field::kNodes, &kNodesColumn},
                                                                 {Field::kSpeed, &kSpeedColumn},
                                                                 {Field::kDisk, &kDiskColumn}};
    fields_.push_back(Field::kName);
    for (const auto& [field, column] : kFieldColumns)
      if (!blank(field)) {
        fields_.push_back(field);
        columns.push_back(column);
      }
    with_comment_ = !blank(Field::kComment1) || !blank(Field::kComment2);
    if (with_comment_) columns.push_back(&kCommentColumn);
    if (with_status_) {
      columns.push_back(&kAnsweredColumn);
      columns.push_back(&kShareColumn);
    }
    out_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    out_ += kPolicy;
    out_ += "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    AppendEscaped(out_, info.board);
    out_ += "</title>\n<style>";
    out_ += kStyle;
    AppendColumnStyle(columns);
    out_ += "</style>\n</head>\n<body>\n<header>\n<h1>";
    AppendEscaped(out_, info.board);
    out_ += "</h1>\n<p>The boards of our list as of ";
    AppendEscaped(out_, info.date);
    out_ += ". Each address is a link for your telnet, SSH or RLogin program.</p>\n</header>\n<main>\n"
            "<div class=\"tools\" id=\"tools\" hidden>\n"
            "<label for=\"search\">Search</label>\n"
            "<input type=\"search\" id=\"search\" autocomplete=\"off\" spellcheck=\"false\" "
            "placeholder=\"name, sysop, address, comment\">\n"
            "<output id=\"count\" for=\"search\" aria-live=\"polite\"></output>\n</div>\n";
    if (with_status_) {
      out_ += "<p class=\"legend\">Last answered: <span class=\"up\">answered</span> at our last check, or "
              "<span class=\"down\">failed</span> at every check since the day given. Answered: the share of "
              "our last checks (up to 60) the board answered, one mark each, newest on the right:";
      AppendLegend(true, "answered");
      AppendLegend(false, "failed");
      out_ += "<svg viewBox=\"0 0 9 12\" aria-hidden=\"true\"><path class=\"n\" d=\"M0 11.5h9\"/></svg>"
              "not checked yet.</p>\n";
    }
    out_ += "<div class=\"scroll\">\n<table id=\"boards\">\n<caption>The list of boards";
    if (with_status_) out_ += ", with how each answered our checks";
    out_ += "</caption>\n<thead><tr>";
    for (const Column* column : columns) {
      out_ += column->heading[0] == '>' ? "<th scope=\"col\"" : "<th scope=\"col\" ";
      out_ += column->heading;
      out_ += "</th>";
    }
    out_ += "</tr></thead>\n<tbody>\n";
  }

  void Add(const board::Record& record, const EntryStatus& status) override {
    // A cell is its start tag and text: HTML needs no end tag for it, and a
    // long list is a fifth smaller without them.
    out_ += "<tr>";
    for (const Field field : fields_) {
      out_ += "<td>";
      // A field of blanks is an empty cell, which a phone's card leaves out
      // with its label.
      text_.clear();
      if (record.Text(field).find_first_not_of(' ') != std::string_view::npos)
        board::AppendFieldUtf8(text_, record.Text(field));
      const auto address = field == Field::kNumber ? board::ReadAddress(record.Text(field)) : std::nullopt;
      const std::string_view scheme = address ? SchemeOf(address->protocol) : "";
      if (!scheme.empty()) {
        out_ += "<a href=\"";
        out_ += scheme;
        out_ += "://";
        AppendEscaped(out_, address->IsIpv6() ? "[" + address->host + "]" : address->host);
        out_ += ':';
        out_ += std::to_string(address->port);
        out_ += "\">";
        // A line may break after the scheme, so that a long address leaves
        // room for the columns after it (the checks' strip last of all).
        const size_t scheme_end = text_.find("://");
        if (scheme_end == std::string::npos) {
          AppendEscaped(out_, text_);
        } else {
          AppendEscaped(out_, std::string_view(text_).substr(0, scheme_end + 3));
          out_ += "<wbr>";
          AppendEscaped(out_, std::string_view(text_).substr(scheme_end + 3));
        }
        out_ += "</a>";
      } else {
        AppendEscaped(out_, text_);
      }
      if (field == Field::kName && status.reported) out_ += "<span class=rep>reported</span>";
    }
    if (with_comment_) {
      out_ += "<td>";
      comment_.clear();
      AppendComment(comment_, record);
      text_.clear();
      if (comment_.find_first_not_of(' ') != std::string::npos) board::AppendFieldUtf8(text_, comment_);
      AppendEscaped(out_, text_);
    }
    if (with_status_) AddStatus(status);
    out_ += "</tr>\n";
  }

  void Finish() override {
    out_ += "</tbody>\n</table>\n</div>\n<button type=\"button\" id=\"more\" hidden>Show more</button>\n"
            "</main>\n<script>";
    out_ += kScript;
    out_ += "</script>\n</body>\n</html>\n";
  }

 private:
  // The rules for each column's cells, by their place in the row.
  void AppendColumnStyle(const std::vector<const Column*>& columns) {
    std::string card;
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string cell = "td:nth-child(" + std::to_string(i + 1) + ")";
      if (*columns[i]->wide) out_ += cell + "{" + columns[i]->wide + "}\n";
      if (*columns[i]->card) card += cell + "{" + columns[i]->card + "}\n";
      if (*columns[i]->label) card += cell + "::before{content:\"" + columns[i]->label + " \";color:#5ff}\n";
    }
    // Last, so that an empty cell stays out of its card with its label.
    out_ += "@media (max-width:600px){\n" + card + "td:empty{display:none}\n}\n";
  }

  void AppendLegend(bool answered, const char* words) {
    out_ += "<svg viewBox=\"0 0 9 12\" aria-hidden=\"true\">";
    AppendRuns(out_, {answered, answered, answered}, answered, 0, answered ? "a" : "f", answered ? "6" : "10.5");
    out_ += "</svg>";
    out_ += words;
    out_ += ",";
  }

  // The board's standing and its strip of checks; empty cells for a board
  // never checked (a phone number, or an entry added since).
  void AddStatus(const EntryStatus& status) {
    if (!status.last_tried) {
      out_ += "<td data-v=-2>not checked<td>";
      return;
    }
    if (!status.failing_since && status.last_answered) {
      out_ += "<td class=up data-v=" + std::to_string(*status.last_answered) + ">answered " +
              Day(*status.last_answered);
    } else if (!status.last_answered) {
      out_ += "<td class=down data-v=-1>never answered";
    } else {
      out_ += "<td class=down data-v=" + std::to_string(*status.last_answered) + ">failed since " +
              Day(*status.failing_since) + ", answered " + Day(*status.last_answered);
    }
    const size_t kept = std::min(status.tries.size(), static_cast<size_t>(kPlaces));
    out_ += "<td>";
    if (kept == 0) return;
    size_t answered = 0;
    for (size_t i = status.tries.size() - kept; i < status.tries.size(); ++i) answered += status.tries[i];
    const size_t share = (answered * 100 + kept / 2) / kept;
    out_ += std::to_string(share) + "% of " + std::to_string(kept);
    AppendStrip(out_, status.tries);
  }

  bool with_status_;
  bool with_comment_ = true;
  std::vector<Field> fields_;  // the record's fields with a column, in order
  std::string text_, comment_;
};

}  // namespace

std::unique_ptr<Writer> MakeHtmlWriter(const ExportInfo& info) { return std::make_unique<HtmlWriter>(info); }

}  // namespace zelto::sysop::formats
