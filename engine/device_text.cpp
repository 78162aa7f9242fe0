#include "engine/device_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <json/json.h>

#include "engine/command_line.h"
#include "engine/toolkit_data.h"

namespace {

// Splits at runs of any of the delimiter characters; empty pieces never appear.
std::vector<std::string> SplitAtRuns(const std::string& text, const char* delimiters) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (true) {
    pos = text.find_first_not_of(delimiters, pos);
    if (pos == std::string::npos) break;
    std::size_t end = text.find_first_of(delimiters, pos);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return pieces;
}

}  // namespace

std::vector<ListedDevice> ReadDeviceList(const std::string& list) {
  std::vector<ListedDevice> devices;
  for (const std::string& line : SplitAtRuns(list, "\r\n")) {
    if (line.find("List of devices attached") != std::string::npos) continue;
    if (line[0] == '*') continue;
    std::vector<std::string> words = SplitAtRuns(line, "\t");
    if (words.size() < 2) continue;  // no state: a notice, not a device
    devices.push_back({words[0], words[1].substr(0, words[1].find(' '))});
  }
  return devices;
}

bool IsUsbSerial(const std::string& serial) {
  static const char kEmulator[] = "emulator-";
  static const char kMdns[] = "._adb-tls-connect._tcp";
  const std::size_t mdnsLength = sizeof kMdns - 1;
  if (serial.compare(0, sizeof kEmulator - 1, kEmulator) == 0) return false;
  if (serial.find(':') != std::string::npos) return false;
  return !(serial.size() >= mdnsLength && serial.compare(serial.size() - mdnsLength, mdnsLength, kMdns) == 0);
}

std::size_t ChooseDevice(const std::vector<ListedDevice>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (IsUsbSerial(devices[i].serial)) return i;
  }
  return devices.empty() ? devices.size() : 0;
}

bool IsUsableSerial(const std::string& serial) {
  if (serial.empty() || serial.size() > kSerialCapacity - 1) return false;
  for (char c : serial) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

DeviceListing TakeChosenDevice(const std::vector<ListedDevice>& devices, char* serial) {
  const std::size_t chosen = ChooseDevice(devices);
  if (chosen == devices.size() || !IsUsableSerial(devices[chosen].serial)) return DeviceListing::None;
  const ListedDevice& device = devices[chosen];
  if (device.state == "device") {
    std::memcpy(serial, device.serial.data(), device.serial.size());
    serial[device.serial.size()] = '\0';
    return DeviceListing::Ready;
  }
  return device.state == "unauthorized" ? DeviceListing::Unauthorized : DeviceListing::NotReady;
}

DeviceListing ParseFirstDeviceSerial(const std::string& list, char* serial) {
  return TakeChosenDevice(ReadDeviceList(list), serial);
}

bool IsPackagePathListed(const std::string& answer) {
  for (const std::string& line : SplitAtRuns(answer, "\r\n")) {
    if (line.compare(0, 8, "package:") == 0) return true;
  }
  return false;
}

std::string PickModel(const std::string& output) {
  std::vector<std::string> lines = SplitAtRuns(output, "\r\n");
  std::string candidate = output;
  for (std::size_t i = 0; i < lines.size() && !candidate.empty(); ++i) {
    candidate = lines[i];
    TrimAsciiWhitespace(candidate);
  }
  return candidate;
}

std::string PackageFromActivationRecord(const std::string& answer) {
  if (answer.find("No such file") != std::string::npos) return kDefaultAssistantPackage;
  std::size_t brace = answer.find('{');
  std::string json = brace == std::string::npos ? answer : answer.substr(brace);
  try {
    Json::Value root;
    // The reader with its default features: comments allowed, any value at the top. Its verdict is
    // not needed: after a syntax error the root keeps the members read before it, which is what a
    // record cut short by the phone still offers.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    Json::Reader reader;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    reader.parse(json, root);
    if (root.isNull()) return std::string();
    if (!root.isObject()) return std::string();
    static const char kMember[] = "no_root_pkg";
    const Json::Value* member = root.find(kMember, kMember + sizeof kMember - 1);
    if (member == nullptr) return std::string();
    switch (member->type()) {
      case Json::stringValue:
      case Json::intValue:
      case Json::uintValue:
      case Json::booleanValue:
        return member->asString();
      case Json::realValue: {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", member->asDouble());
        return text;
      }
      default:  // null, array, object
        return std::string();
    }
  } catch (...) {
    // Whatever the library objects to (nesting too deep, for one) reads as a record without a name.
    return std::string();
  }
}

bool IsWellFormedPackageName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  bool segmentStart = true;
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (segmentStart) {
      if (!letter) return false;
      segmentStart = false;
    } else if (c == '.') {
      segmentStart = true;
    } else if (!letter && !digit && c != '_') {
      return false;
    }
  }
  return !segmentStart;
}
