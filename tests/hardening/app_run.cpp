// Runs TarvoTool.exe once from outside, as a user would, and prints what happened as one JSON line:
// the time from process start to the wizard window being visible, a whole activation (four presses
// of the main button, then the log until its final line, timed as a whole and from the start
// button), the peak working set of the process during the run, and the time from confirming the
// close question to the end of the process.
//
//   app_run.exe <TarvoTool.exe> [--no-run | --allow MS FILE]
//
// --no-run closes the wizard as soon as its window is up (the report of its opening is then still
// in flight). --allow plays the user who allows USB debugging on the phone: once the wizard shows
// its hint to do so, and MS ms after the probes began, it creates FILE (a test phone's signal) and
// reports when, and when the device line followed ("allowed_ms", "device_ms", from the start
// button; -1: never). The program inherits this program's environment (TARVO_REPORT_PORT,
// TARVO_PHONE_DIR).
// Exit code 0 when the wizard ran and ended, 2 on a usage error, 3 when the wizard did not behave.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "engine/status_texts.h"
#include "product_name.h"
#include "resource.h"

#include "../common/json_text.h"
#include "../common/quiet_process.h"

namespace {

// The first line of a status text: the wizard's log holds it as it is, with line breaks of its own.
std::wstring FirstLine(const wchar_t* text) {
  const std::wstring whole = text;
  return whole.substr(0, whole.find(L'\n'));
}

const std::wstring kSucceededMark = FirstLine(kTextSucceeded);
const std::wstring kProbesMark = FirstLine(kTextTryPorts);
const std::wstring kAllowHint = FirstLine(kTextAllowDebugging);
const std::wstring kDeviceMark = kTextDeviceFound;
const wchar_t kRetryButton[] = L"重新激活";

LARGE_INTEGER g_frequency;

double MsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(g_frequency.QuadPart);
}

struct Search {
  DWORD pid;
  HWND found;
  HWND owner;
};

BOOL CALLBACK TakeWizard(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (pid != search->pid || std::wcscmp(title, kWindowTitle) != 0 || !IsWindowVisible(window)) return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK TakeBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (pid != search->pid || std::wcscmp(name, L"#32770") != 0 || GetWindow(window, GW_OWNER) != search->owner ||
      !IsWindowVisible(window)) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[8192] = {};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &ignored);
  return buffer;
}

void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}


int Fail(const char* what, HANDLE process) {
  std::printf("{\"ok\": false, \"error\": \"%s\"}\n", what);
  std::fflush(stdout);
  if (process != nullptr) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
  return 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: app_run.exe <TarvoTool.exe> [--no-run | --allow MS FILE]\n");
    return 2;
  }
  const bool run = !(argc > 2 && std::wcscmp(argv[2], L"--no-run") == 0);
  const bool allow = argc > 4 && std::wcscmp(argv[2], L"--allow") == 0;
  const double allowAfterMs = allow ? std::wcstod(argv[3], nullptr) : 0;
  const wchar_t* allowFile = allow ? argv[4] : nullptr;
  QueryPerformanceFrequency(&g_frequency);

  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
  // The program and what it starts write nothing into this program's output, which is the result.
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  const bool started = StartQuietProcess(line, process);
  if (!started) return Fail("TarvoTool.exe could not be started", nullptr);
  CloseHandle(process.hThread);

  // Start to a visible wizard window of this very process (another instance would keep its own).
  Search search = {process.dwProcessId, nullptr, nullptr};
  while (search.found == nullptr && MsSince(start) < 30000) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      return Fail("TarvoTool.exe ended before its window appeared (another instance running?)", process.hProcess);
    }
    EnumWindows(&TakeWizard, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(1);
  }
  const double windowMs = MsSince(start);
  HWND wizard = search.found;
  if (wizard == nullptr) return Fail("no wizard window within 30 s", process.hProcess);
  Sleep(300);  // let the start-up settle (the opening report goes out)

  double runMs = -1;
  double finalMs = -1;  // from the start button to the final line of the log
  double allowedMs = -1, deviceMs = -1;  // from the start button, with --allow
  std::wstring log;
  if (run) {
    LARGE_INTEGER runStart;
    QueryPerformanceCounter(&runStart);
    HWND text = GetDlgItem(wizard, IDC_MAIN_TEXT);
    HWND button = GetDlgItem(wizard, IDC_MAIN_BUTTON);
    LARGE_INTEGER startPress = runStart;
    for (int page = 0; page < 4; ++page) {
      if (page == 3) QueryPerformanceCounter(&startPress);  // the press of the start button
      Press(wizard, IDC_MAIN_BUTTON);
      Sleep(100);
    }
    LARGE_INTEGER probesStart = {};
    bool hintShown = false;
    for (;;) {
      // The button first: once it offers a retry, the log read after it holds the final line too.
      const bool retry = TextOf(button) == kRetryButton;
      log = TextOf(text);
      if (allow) {
        if (probesStart.QuadPart == 0 && log.find(kProbesMark) != std::wstring::npos) QueryPerformanceCounter(&probesStart);
        hintShown = hintShown || log.find(kAllowHint) != std::wstring::npos;
        if (allowedMs < 0 && hintShown && MsSince(probesStart) >= allowAfterMs) {
          HANDLE file = CreateFileW(allowFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
          if (file == INVALID_HANDLE_VALUE) return Fail("the --allow file could not be created", process.hProcess);
          CloseHandle(file);
          allowedMs = MsSince(startPress);
        }
        if (deviceMs < 0 && log.find(kDeviceMark) != std::wstring::npos) deviceMs = MsSince(startPress);
      }
      if (retry || log.find(kSucceededMark) != std::wstring::npos) break;
      if (MsSince(runStart) > 180000) return Fail("no final status within 180 s", process.hProcess);
      Sleep(5);
    }
    runMs = MsSince(runStart);
    finalMs = MsSince(startPress);
  }

  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);

  // The close button, its question, and Yes.
  Press(wizard, IDC_CLOSE_BUTTON);
  Search box = {process.dwProcessId, nullptr, wizard};
  LARGE_INTEGER boxStart;
  QueryPerformanceCounter(&boxStart);
  while (box.found == nullptr && MsSince(boxStart) < 10000) {
    EnumWindows(&TakeBox, reinterpret_cast<LPARAM>(&box));
    if (box.found == nullptr) Sleep(5);
  }
  if (box.found == nullptr) return Fail("no close question", process.hProcess);
  LARGE_INTEGER closeStart;
  QueryPerformanceCounter(&closeStart);
  Press(box.found, IDYES);
  const bool ended = WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0;
  const double exitMs = MsSince(closeStart);
  DWORD exitCode = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &exitCode);
  if (!ended) return Fail("TarvoTool.exe still runs 15 s after the close", process.hProcess);
  CloseHandle(process.hProcess);

  // The same figures of this small console program, as the floor any program has under this system.
  PROCESS_MEMORY_COUNTERS self = {};
  self.cb = sizeof self;
  GetProcessMemoryInfo(GetCurrentProcess(), &self, sizeof self);

  std::printf("{\"ok\": true, \"window_ms\": %.1f, \"run_ms\": %.1f, \"final_ms\": %.1f, \"allowed_ms\": %.1f, "
              "\"device_ms\": %.1f, \"peak_working_set\": %lu, "
              "\"peak_private\": %lu, \"floor_peak_working_set\": %lu, \"floor_peak_private\": %lu, "
              "\"exit_ms\": %.1f, \"exit_code\": %lu, \"log\": %s}\n",
              windowMs, runMs, finalMs, allowedMs, deviceMs, static_cast<unsigned long>(memory.PeakWorkingSetSize),
              static_cast<unsigned long>(memory.PeakPagefileUsage),
              static_cast<unsigned long>(self.PeakWorkingSetSize), static_cast<unsigned long>(self.PeakPagefileUsage),
              exitMs, static_cast<unsigned long>(exitCode), JsonString(log).c_str());
  std::fflush(stdout);
  return 0;
}
