#include "engine/command_line.h"

#include <cstdio>
#include <cstring>

std::string FormatCommandLineV(const char* format, va_list arguments) {
  char buffer[kCommandLineCapacity];
  std::memset(buffer, 0, sizeof buffer);
  if (format != nullptr) {
    // vsnprintf writes at most 4095 bytes of text and the NUL; a longer result is cut.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
  }
  return std::string(buffer);
}

std::string FormatCommandLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string line = FormatCommandLineV(format, arguments);
  va_end(arguments);
  return line;
}

void AppendOutputPiece(std::string& output, const char* piece, std::size_t length) {
  const void* nul = std::memchr(piece, '\0', length);
  std::size_t take = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - piece) : length;
  output.append(piece, take);
}

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void TrimAsciiWhitespace(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsAsciiWhitespace(text[end - 1])) --end;
  text.erase(end);
  std::size_t start = 0;
  while (start < text.size() && IsAsciiWhitespace(text[start])) ++start;
  text.erase(0, start);
}
