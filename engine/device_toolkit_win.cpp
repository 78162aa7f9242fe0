#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "engine/device_toolkit.h"
#include "engine/embedded_resource_win.h"
#include "engine/host_commands.h"
#include "platform/owned_handles.h"

namespace {

const GUID kAdbInterfaceClass = {0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

bool HasAdbInterface() {
  owned::DeviceInfoList set(
      SetupDiGetClassDevsW(&kAdbInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set) return false;
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof data;
  return SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kAdbInterfaceClass, 0, &data) != FALSE;
}

bool IsProductInstalled(const wchar_t* name) {
  if (name == nullptr) return false;
  owned::RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  bool found = false;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    for (DWORD index = 0; index < subkeys && !found; ++index) {
      wchar_t subkey[255] = {};
      DWORD length = 255;
      if (RegEnumKeyExW(key.get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        continue;
      }
      found = wcsstr(subkey, name) != nullptr;
    }
  }
  return found;
}

bool ExtractResourceToFile(std::uint16_t number, const wchar_t* path, const wchar_t* type) {
  const ResourceBytes bytes = EmbeddedResource(number, type);
  {
    // In place only when the whole content is ours: a file of the right size but other bytes is
    // another program.
    owned::Handle existing(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (existing ? HoldsExactly(existing.get(), bytes) : bytes.size == 0 && GetLastError() == ERROR_FILE_NOT_FOUND) {
      return true;  // nothing to write for a missing resource where no file is
    }
  }
  owned::Handle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // Every byte must land: a program cut short (a full disk, a failing device) is worse than none,
  // since it would be run. A file that cannot be written whole is removed again.
  const bool whole = WriteAllBytes(file.get(), bytes) && CloseHandle(file.Detach());
  if (!whole) {
    file.Close();
    DeleteFileW(path);
  }
  return whole;
}

std::string ReadAssistantPackage(const char* serial) {
  SystemCommandRunner runner;
  return ReadAssistantPackage(runner, serial);
}

namespace {

const wchar_t kLongPathPrefix[] = L"\\\\?\\";

// Wide text to the ANSI code page, only when every character has its own exact counterpart there:
// no default character and no best-fit look-alike (a path with either names another file, or
// none). False when the text cannot be written so.
bool WideToAnsiExact(const std::wstring& wide, std::string& ansi) {
  ansi.clear();
  if (wide.empty()) return true;
  // Under a UTF-8 ANSI code page every character converts; the call then takes no flags and no
  // default-character arguments (and would refuse them).
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultArg = utf8 ? nullptr : &usedDefault;
  int bytes = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                  nullptr, usedDefaultArg);
  if (bytes <= 0 || usedDefault) return false;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), &out[0], bytes, nullptr,
                          usedDefaultArg) != bytes ||
      usedDefault) {
    return false;
  }
  ansi = std::move(out);
  return true;
}

// The short (8.3) form of an existing wide path, through the long-path prefix (the plain call stops
// at MAX_PATH, and a long folder is one of the cases this is for). "" when the system has none.
std::wstring ShortPathOfWide(std::wstring path) {
  const std::wstring prefix = kLongPathPrefix;
  if (path.compare(0, prefix.size(), prefix) != 0 && path.size() > 2 && path[1] == L':') path = prefix + path;
  DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> buffer(needed + 1, L'\0');
  DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return std::wstring();
  std::wstring shortPath(buffer.data(), length);
  if (shortPath.compare(0, prefix.size(), prefix) == 0) shortPath.erase(0, prefix.size());
  return shortPath;
}

}  // namespace

std::string AnsiPathOf(const std::wstring& path) {
  if (path.empty()) return std::string();
  std::string ansi;
  if (WideToAnsiExact(path, ansi)) return ansi;  // whatever its length: ComposeAdbPath judges that
  // Not writable in the ANSI code page: its short form usually is (short names are plain ASCII).
  std::wstring shortPath = ShortPathOfWide(path);
  if (shortPath.empty() || !WideToAnsiExact(shortPath, ansi)) return std::string();
  return ansi;
}

std::string ShortPathOfAnsi(const std::string& directory) {
  std::wstring wide = AnsiToWide(directory);
  if (wide.empty()) return std::string();
  std::wstring shortPath = ShortPathOfWide(wide);
  std::string ansi;
  if (shortPath.empty() || !WideToAnsiExact(shortPath, ansi)) return std::string();
  return ansi;
}

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int needed = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), static_cast<int>(text.size()), &wide[0], needed);
  return wide;
}
