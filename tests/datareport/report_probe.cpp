// A miniature of the application's start-up and exit around the reporting layer, driven by
// test_delivery.py under Wine. Its static objects are arranged as the application's are: the
// reporting start-up first, then the application object.
//
//   report_probe identity              prints the identity of this process
//   report_probe events K[:ERR] ...    raises all events at once, then runs the exit step
//                                      (K alone: no error text; "K:" an empty one)
//   report_probe post N                posts an N-byte body and prints the answer in hex
//   report_probe set-uuid TEXT         stores TEXT as the uuid value, as the program stores it
//
// Output lines begin with "PROBE ", followed by a JSON object.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <google/protobuf/descriptor.h>

#include "datareport/client_identity.h"
#include "datareport/report_delivery.h"
#include "datareport/report_sealing.h"
#include "text_forms.h"

namespace {

// What the application object finds when it is constructed.
struct ProbeApp {
  ProbeApp() {
    ready = ClientIdentity.InstallationUuid[0] != '\0' && std::strlen(Base64Alphabet) == 64 &&
            google::protobuf::DescriptorPool::generated_pool()->FindFileByName("TarvoDataReport.proto") != nullptr;
  }
  bool ready = false;
};

}  // namespace

static const bool g_reportingReady = InitReportingAtStartup();
static ProbeApp theApp;

namespace {

double UnixMillis() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000ull) / 10000.0;
}

void PrintIdentity() {
  std::printf("PROBE {\"uuid\": %s, \"subPlatform\": %d, \"is64Bit\": %s, \"startup_ready\": %s}\n",
              JsonText(ClientIdentity.InstallationUuid, true).c_str(),
              static_cast<int>(ClientIdentity.DetectedSubPlatform), ClientIdentity.is64Bit ? "true" : "false",
              theApp.ready && g_reportingReady ? "true" : "false");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "identity") {
    PrintIdentity();
  } else if (command == "events") {
    PrintIdentity();
    for (int i = 2; i < argc; ++i) {
      char* colon = std::strchr(argv[i], ':');
      if (colon != nullptr) *colon = '\0';  // the error text stays in argv for the whole process
      StartReportEvent(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)), colon ? colon + 1 : nullptr);
    }
    const double start = UnixMillis();
    std::printf("PROBE {\"exit_start_ms\": %.0f}\n", start);
    std::fflush(stdout);
    const bool released = FinishReportsAtExit();
    std::printf("PROBE {\"released\": %s, \"exit_wait_ms\": %.0f}\n", released ? "true" : "false", UnixMillis() - start);
    std::fflush(stdout);
  } else if (command == "post" && argc > 2) {
    const std::string body(std::strtoul(argv[2], nullptr, 10), 'b');
    const std::string answer = PostReport(body.data(), static_cast<uint32_t>(body.size()));
    std::string hex;
    for (unsigned char c : answer) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", c);
      hex += pair;
    }
    std::printf("PROBE {\"answer_hex\": \"%s\"}\n", hex.c_str());
    std::fflush(stdout);
    FinishReportsAtExit();
  } else if (command == "set-uuid" && argc > 2) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TarvoTool", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
      return 1;
    }
    const LONG stored = ::RegSetValueExA(key, "uuid", 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[2]),
                                         static_cast<DWORD>(std::strlen(argv[2])));
    ::RegCloseKey(key);
    return stored == ERROR_SUCCESS ? 0 : 1;
  } else {
    std::fprintf(stderr, "usage: report_probe identity | events K[:ERR]... | post N | set-uuid TEXT\n");
    return 2;
  }
  return 0;
}
