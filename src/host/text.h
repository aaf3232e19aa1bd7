// The two-directive format the plug-in's printing uses.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelto::host {

// Walks format, handing literal runs to literal and the text for each "%s"
// (the empty text when text is null) to substituted. "%%" is one "%"; any
// other "%" stands for itself. The text is never read as a format.
template <typename Literal, typename Substituted>
void ExpandFormat(const char* format, const char* text, Literal&& literal, Substituted&& substituted) {
  if (format == nullptr) return;
  std::string_view rest(format);
  const std::string_view value = text ? std::string_view(text) : std::string_view();
  while (!rest.empty()) {
    size_t at = rest.find('%');
    if (at == std::string_view::npos || at + 1 == rest.size()) {
      literal(rest);
      return;
    }
    if (at > 0) literal(rest.substr(0, at));
    char directive = rest[at + 1];
    if (directive == 's') {
      substituted(value);
    } else if (directive == '%') {
      literal(std::string_view("%"));
    } else {
      literal(rest.substr(at, 2));
    }
    rest.remove_prefix(at + 2);
  }
}

}  // namespace zelto::host
