// Fuzz target: adb's device list -> the wizard's device. The serial buffer is exactly 260 bytes on
// the heap (AddressSanitizer catches any byte written past it); the answer and the serial always
// equal what a plain, independent reading gives, and a serial written into the buffer is always
// one word of letters, digits and "._:-" that fits it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/device_text.h"
#include "engine/toolkit_data.h"

namespace {

// The reading rule written out character by character: lines end at CR or LF (empty lines do not
// count); the header line and the server's "*" notices are skipped; a device line has a serial and
// a state, its first two tab-separated words (runs of tabs are one separator), the state ending at
// a blank. The wizard's device is the first whose serial neither begins with "emulator-", holds a
// ":" nor ends in "._adb-tls-connect._tcp", else the first listed; a serial of anything but 1 to 259
// letters, digits and "._:-" gives no device; otherwise its state gives the answer.
DeviceListing ReferenceListing(const std::string& list, std::string& serial) {
  std::vector<std::pair<std::string, std::string>> devices;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = pos;
    while (end < list.size() && list[end] != '\r' && list[end] != '\n') ++end;
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line.find("List of devices attached") != std::string::npos || line[0] == '*') continue;
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == '\t') ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != '\t') ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() < 2) continue;
    std::string state;
    for (char c : words[1]) {
      if (c == ' ') break;
      state += c;
    }
    devices.push_back({words[0], state});
  }
  if (devices.empty()) return DeviceListing::None;
  const std::string mdns = "._adb-tls-connect._tcp";
  const auto onUsb = [&mdns](const std::string& s) {
    const bool viaMdns = s.size() >= mdns.size() && s.substr(s.size() - mdns.size()) == mdns;
    return s.rfind("emulator-", 0) != 0 && s.find(':') == std::string::npos && !viaMdns;
  };
  std::size_t chosen = 0;
  while (chosen < devices.size() && !onUsb(devices[chosen].first)) ++chosen;
  if (chosen == devices.size()) chosen = 0;
  const std::string& name = devices[chosen].first;
  if (name.empty() || name.size() > kSerialCapacity - 1) return DeviceListing::None;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '.' && c != '_' && c != ':' && c != '-') {
      return DeviceListing::None;
    }
  }
  const std::string& state = devices[chosen].second;
  if (state == "device") {
    serial = name;
    return DeviceListing::Ready;
  }
  return state == "unauthorized" ? DeviceListing::Unauthorized : DeviceListing::NotReady;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "device list fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<char[]> serial(new char[kSerialCapacity]());
  const DeviceListing listing = ParseFirstDeviceSerial(list, serial.get());

  const std::size_t length = strnlen(serial.get(), kSerialCapacity);
  if (length > kSerialCapacity - 1) Fail("serial longer than 259 bytes (no terminator inside the buffer)");

  std::string expected;
  if (listing != ReferenceListing(list, expected)) Fail("answer differs from the reference reading");
  if (listing != DeviceListing::Ready) {
    for (std::size_t i = 0; i < kSerialCapacity; ++i) {
      if (serial[i] != '\0') Fail("buffer written although the wizard's device is not ready");
    }
    return 0;
  }
  if (std::string(serial.get(), length) != expected) Fail("serial differs from the reference reading");
  if (!IsUsableSerial(std::string(serial.get(), length))) Fail("serial that is not one plain word");
  return 0;
}
