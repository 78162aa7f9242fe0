// Fuzz target: the answer of "getprop ro.product.model" -> the model. The answer comes trimmed, as
// the command runner gives it. The model is always one line of the answer, trimmed, and equals what
// a plain, independent reading of the answer gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/command_line.h"
#include "engine/device_text.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string Trimmed(const std::string& text) {
  std::size_t start = 0, stop = text.size();
  while (stop > start && Blank(text[stop - 1])) --stop;
  while (start < stop && Blank(text[start])) ++start;
  return text.substr(start, stop - start);
}

// The rule written out: the candidate starts as the whole answer; while it is non-empty and lines
// remain (lines end at CR or LF, empty ones do not count), the next line, trimmed, becomes the
// candidate.
std::string ReferenceModel(const std::string& answer) {
  std::string candidate = answer;
  std::size_t pos = 0;
  while (!candidate.empty()) {
    while (pos < answer.size() && (answer[pos] == '\r' || answer[pos] == '\n')) ++pos;
    if (pos >= answer.size()) break;
    std::size_t end = pos;
    while (end < answer.size() && answer[end] != '\r' && answer[end] != '\n') ++end;
    candidate = Trimmed(answer.substr(pos, end - pos));
    pos = end;
  }
  return candidate;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "model fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string answer(reinterpret_cast<const char*>(data), size);
  TrimAsciiWhitespace(answer);
  if (answer != Trimmed(std::string(reinterpret_cast<const char*>(data), size))) Fail("trimming differs");

  const std::string model = PickModel(answer);
  if (model != ReferenceModel(answer)) Fail("model differs from the reference reading");
  if (model.find_first_of("\r\n") != std::string::npos) Fail("model spans lines");
  if (!model.empty() && (Blank(model.front()) || Blank(model.back()))) Fail("model not trimmed");
  if (answer.find(model) == std::string::npos) Fail("model is not part of the answer");
  return 0;
}
