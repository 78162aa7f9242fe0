// The system folder (System32) and its libraries. The program runs elevated and usually sits in the
// user's Downloads folder: a library that is not one of the system's known DLLs is taken from
// System32 by name, never found by a search that the program's own folder would answer first.
#pragma once
#include <windows.h>

#include <string>

// The system folder, without a final backslash; "" when the system cannot give it.
inline std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// System32's copy of the library fileName and no other: with LOAD_LIBRARY_SEARCH_SYSTEM32 the
// libraries it imports come from there too. Windows 7 without update KB2533623 refuses the flag;
// there the full path is given (its own imports then looked for in System32 first).
inline HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  HMODULE module = ::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  const std::wstring system = SystemFolder();
  if (system.empty()) return nullptr;
  return ::LoadLibraryExW((system + L"\\" + fileName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
