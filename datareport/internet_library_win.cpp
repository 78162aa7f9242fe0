#include "datareport/internet_library_win.h"

namespace {

template <typename Function>
bool Take(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return function != nullptr;
}

// System32's copy and no other: with LOAD_LIBRARY_SEARCH_SYSTEM32 the libraries it imports come
// from there too. Windows 7 without update KB2533623 refuses the flag; there the full path is given.
HMODULE LoadFromSystem32() {
  HMODULE module = ::LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  wchar_t path[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
  const wchar_t kName[] = L"\\wininet.dll";
  if (length == 0 || length + sizeof kName / sizeof kName[0] > MAX_PATH) return nullptr;
  ::lstrcpyW(path + length, kName);
  return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool Load(InternetLibrary& library) {
  HMODULE module = LoadFromSystem32();
  return module != nullptr && Take(module, "InternetOpenA", library.InternetOpenA) &&
         Take(module, "InternetSetOptionA", library.InternetSetOptionA) &&
         Take(module, "InternetConnectA", library.InternetConnectA) &&
         Take(module, "HttpOpenRequestA", library.HttpOpenRequestA) &&
         Take(module, "HttpSendRequestA", library.HttpSendRequestA) &&
         Take(module, "InternetReadFile", library.InternetReadFile) &&
         Take(module, "InternetCloseHandle", library.InternetCloseHandle);
}

}  // namespace

const InternetLibrary* LoadInternetLibrary() {
  // Never unloaded: a report thread may still be inside it when the process ends.
  static InternetLibrary library;
  static const bool loaded = Load(library);
  return loaded ? &library : nullptr;
}
