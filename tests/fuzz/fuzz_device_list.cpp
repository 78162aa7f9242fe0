// Fuzz target: adb's device list -> the first serial. The serial buffer is exactly 260 bytes on the
// heap (AddressSanitizer catches any byte written past it); the serial never exceeds 259 bytes and
// always equals what a plain, independent reading of the list gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/device_text.h"
#include "engine/toolkit_data.h"

namespace {

// The reading rule written out character by character: lines end at CR or LF (empty lines do not
// count); the header line and the server's "*" notices are skipped; the first other line gives
// its first tab-separated word (leading tabs skipped), cut to 259 bytes. A line of tabs only gives
// nothing. Returns false when no serial is named.
bool ReferenceSerial(const std::string& list, std::string& serial) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = pos;
    while (end < list.size() && list[end] != '\r' && list[end] != '\n') ++end;
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line.find("List of devices attached") != std::string::npos || line[0] == '*') continue;
    std::size_t start = 0;
    while (start < line.size() && line[start] == '\t') ++start;
    if (start == line.size()) return false;
    std::size_t stop = start;
    while (stop < line.size() && line[stop] != '\t') ++stop;
    serial = line.substr(start, stop - start).substr(0, kSerialCapacity - 1);
    return true;
  }
  return false;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "device list fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<char[]> serial(new char[kSerialCapacity]());
  ParseFirstDeviceSerial(list, serial.get());

  const std::size_t length = strnlen(serial.get(), kSerialCapacity);
  if (length > kSerialCapacity - 1) Fail("serial longer than 259 bytes (no terminator inside the buffer)");

  std::string expected;
  const bool named = ReferenceSerial(list, expected);
  // A serial may itself hold NUL bytes; the buffer then reads as its text up to the first NUL.
  const std::string expectedText = expected.substr(0, std::strlen(expected.c_str()));
  if (!named) {
    for (std::size_t i = 0; i < kSerialCapacity; ++i) {
      if (serial[i] != '\0') Fail("buffer written although the list names no device");
    }
    return 0;
  }
  if (std::string(serial.get(), length) != expectedText) Fail("serial differs from the reference reading");
  if (std::memchr(serial.get(), '\t', length) || std::memchr(serial.get(), '\r', length) ||
      std::memchr(serial.get(), '\n', length)) {
    Fail("serial holds a separator");
  }
  return 0;
}
