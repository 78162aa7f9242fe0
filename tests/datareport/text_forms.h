// Bytes as text, for what the report test programs print and compare: lower-case hex, and JSON
// strings.
#pragma once

#include <cstdio>
#include <string>

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Quotes, backslashes and control characters are escaped. Bytes from 0x7F on pass through as they
// are (UTF-8 text), or with eachByte are written as \u007f to \u00ff one by one, so that any byte
// string arrives whole (Python gives the bytes back with .encode("latin-1")).
inline std::string JsonText(const std::string& text, bool eachByte = false) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || (eachByte && c >= 0x7F)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + '"';
}
