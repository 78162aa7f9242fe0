#include "datareport/internet_library_win.h"

#include "platform/system_library_win.h"

namespace {

template <typename Function>
bool Take(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return function != nullptr;
}

bool Load(InternetLibrary& library) {
  HMODULE module = LoadSystemLibrary(L"wininet.dll");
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
