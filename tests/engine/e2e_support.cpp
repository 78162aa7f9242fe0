/*
 * Test helpers for whole-run tests, sharing state through the window, the environment, the
 * registry and one global list. StatusWindow stores its own pointer in the window's user data so
 * the static Proc can append "<code> <text>" lines. RunWorker runs the worker on another thread
 * while pumping this thread's messages, so status messages reach Proc here. ScopedTempFolder swaps
 * TMP and TEMP for a scratch folder and restores them when destroyed. RecordEvent and
 * RecordedEvents share one list behind a mutex.
 */
#include "e2e_support.h"

#include <mutex>

#include "wine_test_support.h"

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines are dropped, including those left after a CR is removed: "a\r\n\r\nb" gives
    // {"a", "b"}.
    if (!line.empty()) lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::string AdbPathOfRun(const std::vector<std::string>& commandLines) {
  // rfind at position 0 tests whether the first line starts with a quote; no lines, or a first
  // line without one, gives "".
  if (commandLines.empty() || commandLines.front().rfind('"', 0) != 0) return std::string();
  const std::size_t end = commandLines.front().find('"', 1);
  return end == std::string::npos ? std::string() : commandLines.front().substr(1, end - 1);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call, with no buffer, asks for the byte count; the second fills a string of exactly
  // that size, so nothing is cut.
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], needed, nullptr, nullptr);
  return out;
}

std::string StatusLine(StatusCode code, const std::wstring& text) {
  return std::to_string(static_cast<int>(code)) + " " + ToUtf8(text);
}

StatusWindow::StatusWindow() {
  static const wchar_t kClass[] = L"TarvoEngineStatusWindow";
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &StatusWindow::Proc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClass;
  RegisterClassW(&windowClass);
  window_ = CreateWindowW(kClass, L"status", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  // Proc reads this pointer back on each status message; where it finds none, the text is still
  // freed but not recorded.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

StatusWindow::~StatusWindow() { Destroy(); }

void StatusWindow::Destroy() {
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
}

LRESULT CALLBACK StatusWindow::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_ACTIVATION_STATUS) {
    auto* self = reinterpret_cast<StatusWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The message carries a heap wstring; it is deleted here whether or not it was recorded, and a
    // null pointer is recorded as "(null)".
    std::wstring* text = reinterpret_cast<std::wstring*>(lparam);
    if (self != nullptr) {
      self->statuses_.push_back(StatusLine(static_cast<StatusCode>(wparam), text ? *text : L"(null)"));
    }
    delete text;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

namespace {

struct WorkerCall {
  const std::function<unsigned int(HWND)>* worker;
  HWND window;
};

DWORD WINAPI WorkerThread(void* parameter) {
  auto* call = static_cast<WorkerCall*>(parameter);
  // call lives on RunWorker's stack, which stays valid because RunWorker does not return before
  // this thread ends.
  return (*call->worker)(call->window);
}

}  // namespace

void StatusWindow::RunWorker(const std::function<unsigned int(HWND)>& worker) {
  WorkerCall call = {&worker, window_};
  HANDLE thread = CreateThread(nullptr, 0, &WorkerThread, &call, 0, nullptr);
  // Waits for the thread to end but wakes on any queued input to dispatch it; without dispatching,
  // a worker sending to the window would block.
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  CloseHandle(thread);
}

std::vector<std::string> StatusWindow::Statuses(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& status : statuses_) {
    if (status.compare(0, prefix.size(), prefix) == 0) out.push_back(status);
  }
  return out;
}

namespace {

std::string GetEnv(const char* name) {
  char buffer[4096];
  DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  // A missing variable returns 0, and one of 4096 or more characters returns its needed size; both
  // give "".
  return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

}  // namespace

ScopedTempFolder::ScopedTempFolder() : ScopedTempFolder(0) {}

ScopedTempFolder::ScopedTempFolder(std::size_t totalLength)
    : oldTmp_(GetEnv("TMP")), oldTemp_(GetEnv("TEMP")) {
  root_ = MakeScratchFolder("tarvo-engine-temp");
  std::string folder = root_;
  if (totalLength > folder.size() + 1) {
    // With root "C:\T\x\" (7 characters) and totalLength 12, this appends "LLLL\", making 12
    // characters with the final backslash.
    folder += std::string(totalLength - folder.size() - 1, 'L') + "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
  }
  // TMP and TEMP get the folder without its final backslash; path() reads it back with one from
  // GetTempPathA.
  folder.pop_back();
  SetEnvironmentVariableA("TMP", folder.c_str());
  SetEnvironmentVariableA("TEMP", folder.c_str());
}

ScopedTempFolder::~ScopedTempFolder() {
  // An empty saved value deletes the variable instead of setting it to "".
  SetEnvironmentVariableA("TMP", oldTmp_.empty() ? nullptr : oldTmp_.c_str());
  SetEnvironmentVariableA("TEMP", oldTemp_.empty() ? nullptr : oldTemp_.c_str());
  RemoveTreeOnceFree(root_);
}

std::string ScopedTempFolder::path() const {
  char buffer[MAX_PATH + 1] = {};
  GetTempPathA(sizeof buffer, buffer);
  return buffer;
}

UninstallEntry::UninstallEntry(const std::wstring& name)
    : key_(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}

UninstallEntry::~UninstallEntry() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str()); }

namespace {
std::mutex g_eventsLock;
std::vector<std::string> g_events;
}  // namespace

void RecordEvent(std::uint32_t eventKey, const char* errorText) {
  std::lock_guard<std::mutex> lock(g_eventsLock);
  // The lock lets worker threads record while the test thread reads.
  g_events.push_back(std::to_string(eventKey) + " " + (errorText ? errorText : "(none)"));
}

std::vector<std::string> RecordedEvents() {
  std::lock_guard<std::mutex> lock(g_eventsLock);
  std::vector<std::string> out;
  // The swap empties the shared list, so each call returns only the events recorded since the
  // previous call.
  out.swap(g_events);
  return out;
}
