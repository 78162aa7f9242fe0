// System32 and the libraries the program loads from it by itself. The program runs elevated from a
// folder its user can write to: a library that is not one of the system's known DLLs is only ever
// taken from System32, never found by a search.
#pragma once
#include <windows.h>

#include <string>

// The system folder (System32 for this program's bitness, as the system maps it), without a final
// backslash; "" when the system cannot tell.
inline std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// Loads System32's copy of `name` ("wininet.dll") and no other: with LOAD_LIBRARY_SEARCH_SYSTEM32
// the libraries it imports come from there too. Windows 7 without update KB2533623 refuses the
// flag; there the full path is given. Null when it cannot be loaded.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  const std::wstring folder = SystemFolder();
  if (folder.empty()) return nullptr;
  return ::LoadLibraryExW((folder + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
