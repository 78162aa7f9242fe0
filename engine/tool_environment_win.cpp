#include <windows.h>

#include "engine/tool_environment.h"
#include "platform/system_library_win.h"

namespace {

using CreateBlockFn = BOOL(WINAPI*)(LPVOID*, HANDLE, BOOL);
using DestroyBlockFn = BOOL(WINAPI*)(LPVOID);

std::wstring FolderOf(UINT (WINAPI* query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = query(buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// userenv is not one of the system's known libraries: it is loaded from System32 when first needed,
// so that no copy of it beside the program is ever taken.
struct UserEnvironmentApi {
  CreateBlockFn create = nullptr;
  DestroyBlockFn destroy = nullptr;
  UserEnvironmentApi() {
    HMODULE userenv = LoadSystemLibrary(L"userenv.dll");
    if (userenv == nullptr) return;
    create = reinterpret_cast<CreateBlockFn>(
        reinterpret_cast<void*>(GetProcAddress(userenv, "CreateEnvironmentBlock")));
    destroy = reinterpret_cast<DestroyBlockFn>(
        reinterpret_cast<void*>(GetProcAddress(userenv, "DestroyEnvironmentBlock")));
  }
  bool available() const { return create != nullptr && destroy != nullptr; }
};

// The few variables a program needs, from the system's own folders.
std::vector<std::wstring> MinimalSystemVariables() {
  const std::wstring windows = FolderOf(&GetSystemWindowsDirectoryW);
  const std::wstring system = SystemFolder();
  std::vector<std::wstring> entries;
  if (!windows.empty()) {
    entries.push_back(L"SystemRoot=" + windows);
    entries.push_back(L"windir=" + windows);
    if (windows.size() >= 2 && windows[1] == L':') entries.push_back(L"SystemDrive=" + windows.substr(0, 2));
  }
  if (!system.empty()) {
    entries.push_back(L"PATH=" + system + (windows.empty() ? L"" : L";" + windows));
    entries.push_back(L"ComSpec=" + system + L"\\cmd.exe");
  }
  return entries;
}

}  // namespace

std::vector<std::wstring> SystemEnvironment() {
  static const UserEnvironmentApi api;
  void* block = nullptr;
  // No token: the machine's variables alone, none of any user's; nothing taken from this process.
  if (!api.available() || !api.create(&block, nullptr, FALSE) || block == nullptr) return MinimalSystemVariables();
  std::vector<std::wstring> entries = EnvironmentEntries(static_cast<const wchar_t*>(block));
  api.destroy(block);
  return entries.empty() ? MinimalSystemVariables() : entries;
}

std::vector<std::wstring> TestStandInVariables() {
  std::vector<std::wstring> entries;
#if defined(TARVO_TEST_STAND_INS)
  for (const wchar_t* name : {L"TARVO_PHONE_DIR", L"TARVO_ADB_BRIDGE_PORT"}) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    if (length > 0 && length < 32768) entries.push_back(std::wstring(name) + L"=" + std::wstring(value, length));
  }
#endif
  return entries;
}
