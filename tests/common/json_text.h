// JSON string literal of a wide text, for the test programs that report what they see as JSON
// lines: quotes and backslashes escaped, printable ASCII as is, everything else as \u escapes.
#pragma once

#include <cstdio>
#include <string>

inline std::string JsonString(const std::wstring& text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + "\"";
}
