// Helpers of the whole-run tests: a window that receives the worker's status messages, a
// temporary folder the worker extracts its tools into, uninstall entries, and an event recorder.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/activation_status.h"

std::vector<std::string> SplitLines(const std::string& text);
// The program of the first command line (its quoted first word, without the quotes): the adb.exe a
// run used, once the run has ended and AdbPath with it. "" when there is none.
std::string AdbPathOfRun(const std::vector<std::string>& commandLines);
std::string ToUtf8(const std::wstring& text);
// A status as StatusWindow records it: "<code> <text>", the text in UTF-8.
std::string StatusLine(StatusCode code, const std::wstring& text);

// A hidden window on the test's thread that records each WM_ACTIVATION_STATUS as "<code> <text>"
// (UTF-8) and frees the text object, as the wizard does.
class StatusWindow {
 public:
  StatusWindow();
  ~StatusWindow();
  HWND handle() const { return window_; }
  // Runs worker(handle()) on a thread of its own and handles messages until it has returned.
  void RunWorker(const std::function<unsigned int(HWND)>& worker);
  std::vector<std::string> Statuses(const std::string& prefix = "") const;
  void Clear() { statuses_.clear(); }
  void Destroy();

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  std::vector<std::string> statuses_;
};

// Points TMP and TEMP of this process at a fresh folder (optionally nested several levels deep)
// for as long as it lives.
class ScopedTempFolder {
 public:
  ScopedTempFolder();
  // A folder whose path, with its final backslash, is exactly totalLength characters long.
  explicit ScopedTempFolder(std::size_t totalLength);
  ~ScopedTempFolder();
  // The folder as GetTempPathA gives it, ending in a backslash.
  std::string path() const;

 private:
  std::string root_;
  std::string oldTmp_, oldTemp_;
};

// An uninstall entry (32-bit view) that exists while the object lives.
class UninstallEntry {
 public:
  explicit UninstallEntry(const std::wstring& name);
  ~UninstallEntry();

 private:
  std::wstring key_;
};

// Event sink of the worker: records "<key> <error text or (none)>".
void RecordEvent(std::uint32_t eventKey, const char* errorText);
// The events recorded since the last call.
std::vector<std::string> RecordedEvents();
