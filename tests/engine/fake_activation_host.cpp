/*
 * Implements the fake host by writing a text entry to log, paired with the fake clock's value in
 * clock_, for each call the sequence makes, so tests can check what happened and when. Each
 * command goes through Start, which counts it and refuses any that comes once closeAfterCommands
 * is reached. A captured command then moves nowMs on by captureMs and takes its output from the
 * answer script, which defaults to Healthy. Apart from that, only Pause moves the clock. Entries,
 * ClockAt and ClocksAt read the record back by prefix.
 */
#include "fake_activation_host.h"

#include "engine/toolkit_data.h"

// Converts UTF-16 to UTF-8 one code point at a time; a high surrogate is joined with the next
// unit, e.g. 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes the
// four-byte branch.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned long c = static_cast<unsigned long>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {  // UTF-16 surrogate pair
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned long>(text[++i]) - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

FakeActivationHost::FakeActivationHost() : answer(&FakeActivationHost::Healthy) {}

std::optional<std::string> FakeActivationHost::Healthy(const std::string& line) {
  // " devices -l" must be tested before " devices", which also matches it and would answer with a
  // device listed.
  if (line.find(" devices -l") != std::string::npos) return std::string("List of devices attached");
  if (line.find(" devices") != std::string::npos) return std::string("List of devices attached\r\nSERIAL01\tdevice");
  if (line.find("getprop ro.product.model") != std::string::npos) return std::string("MI 6");
  if (line.find("shell \"cat ") != std::string::npos) return std::string("{\"no_root_pkg\":\"com.tarvonoroot\"}");
  if (line.find("shell pm path ") != std::string::npos) return std::string("package:/data/app/com.tarvonoroot-1/base.apk");
  if (line.find("check_shellserver") != std::string::npos) return std::string("shellserver is running");
  // An unknown line still counts as started, with empty output.
  return std::string();
}

bool FakeActivationHost::Start(const std::string& entry, const std::string& commandLine) {
  // Only started commands raise commandsStarted_, so with closeAfterCommands at 2 the third
  // command and every later one is logged as refused.
  if (closeAfterCommands >= 0 && commandsStarted_ >= closeAfterCommands) {
    Record("refused " + commandLine);
    return false;
  }
  ++commandsStarted_;
  Record(entry);
  return true;
}

void FakeActivationHost::RunDetached(const std::string& commandLine) { Start("detached " + commandLine, commandLine); }

void FakeActivationHost::RunSystemTool(const char* program, const std::string& commandLine) {
  Start("system " + std::string(program) + " " + commandLine, commandLine);
}

bool FakeActivationHost::RunCaptured(std::string& output, const std::string& commandLine) {
  output.clear();
  if (!Start("captured " + commandLine, commandLine)) return false;
  // The "captured" entry keeps the clock from before the command; anything recorded after it sees
  // captureMs more.
  nowMs += captureMs;
  std::optional<std::string> reply = answer(commandLine);
  output = reply ? *reply : std::string();
  // A nullopt reply leaves output empty and reports the command as not started.
  return reply.has_value();
}

bool FakeActivationHost::IsProductInstalled(const wchar_t* name) {
  // Every query is kept, whatever the answer; matching is by substring, so a name inside a longer
  // product name counts as installed.
  productQueries.push_back(Utf8(name));
  for (const std::wstring& product : installedProducts) {
    if (product.find(name) != std::wstring::npos) return true;
  }
  return false;
}

std::string FakeActivationHost::MakeToolFolder() {
  Record("tool folder");
  return toolFolder;
}

bool FakeActivationHost::PlaceTool(std::uint16_t number, const wchar_t* type, const std::string& fileName) {
  Record("place " + std::to_string(number) + " " + fileName + " " + Utf8(type));
  return placeSucceeds ? placeSucceeds(number) : true;
}

std::wstring FakeActivationHost::ToWide(const std::string& ansi) {
  std::wstring wide;
  // Widens byte by byte, so only ASCII comes through unchanged; bytes above 0x7F become U+0080 to
  // U+00FF.
  for (char c : ansi) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

void FakeActivationHost::Pause(unsigned milliseconds) {
  totalPauseMs += milliseconds;
  nowMs += milliseconds;
  Record("pause " + std::to_string(milliseconds));
}

void FakeActivationHost::SendStatus(StatusCode code, std::wstring text) {
  // Keeps AdbPath as it stands when a final status is sent, so a test can check the path was still
  // in place at that moment.
  if (IsFinalStatus(code)) adbPathAtFinalStatus = AdbPath;
  Record("status " + std::to_string(static_cast<int>(code)) + " " + Utf8(text));
}

void FakeActivationHost::RaiseEvent(std::uint32_t eventKey, const char* errorText) {
  Record("event " + std::to_string(eventKey) + " " + (errorText ? errorText : "(none)"));
}

std::vector<std::string> FakeActivationHost::Entries(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& entry : log) {
    if (entry.compare(0, prefix.size(), prefix) == 0) out.push_back(entry);
  }
  return out;
}

long long FakeActivationHost::ClockAt(const std::string& prefix) const {
  const std::vector<long long> clocks = ClocksAt(prefix);
  // Returns -1 when no entry matches.
  return clocks.empty() ? -1 : clocks.front();
}

std::vector<long long> FakeActivationHost::ClocksAt(const std::string& prefix) const {
  // A test may clear the log; its entries are then the last ones recorded.
  const std::size_t offset = clock_.size() - log.size();
  std::vector<long long> clocks;
  // clock_ is never cleared: after 5 entries, a cleared log and 2 more, clock_ holds 7, offset is
  // 5, and log[0] pairs with clock_[5].
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].compare(0, prefix.size(), prefix) == 0) clocks.push_back(static_cast<long long>(clock_[offset + i]));
  }
  return clocks;
}

void FakeActivationHost::Record(std::string entry) {
  log.push_back(std::move(entry));
  clock_.push_back(nowMs);
}
