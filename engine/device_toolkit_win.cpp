#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "engine/device_toolkit.h"
#include "engine/host_commands.h"

namespace {

const GUID kAdbInterfaceClass = {0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

bool HasAdbInterface() {
  HDEVINFO set = SetupDiGetClassDevsW(&kAdbInterfaceClass, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof data;
  bool found = SetupDiEnumDeviceInterfaces(set, nullptr, &kAdbInterfaceClass, 0, &data) != FALSE;
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

bool IsProductInstalled(const wchar_t* name) {
  if (name == nullptr) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  bool found = false;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    for (DWORD index = 0; index < subkeys && !found; ++index) {
      wchar_t subkey[255] = {};
      DWORD length = 255;
      if (RegEnumKeyExW(key, index, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        continue;
      }
      found = wcsstr(subkey, name) != nullptr;
    }
  }
  RegCloseKey(key);
  return found;
}

bool ExtractResourceToFile(std::uint16_t number, const wchar_t* path, const wchar_t* type) {
  const void* bytes = nullptr;
  DWORD size = 0;
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  if (resource != nullptr) {
    HGLOBAL loaded = LoadResource(nullptr, resource);
    size = SizeofResource(nullptr, resource);
    bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) size = 0;
  }
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  DWORD existing = 0;
  if (GetFileAttributesExW(path, GetFileExInfoStandard, &attributes)) existing = attributes.nFileSizeLow;
  if (existing == size) return true;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  if (size > 0) WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
  return true;
}

std::string ReadAssistantPackage() {
  SystemCommandRunner runner;
  return ReadAssistantPackage(runner);
}

std::string TemporaryDirectoryAnsi() {
  std::vector<char> buffer(MAX_PATH);
  DWORD length = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length >= buffer.size()) {  // too long for the buffer: the answer is the size needed
    buffer.assign(length + 1, '\0');
    length = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) return std::string();
  }
  return std::string(buffer.data(), length);
}

std::string ShortPathOfAnsi(const std::string& directory) {
  // The wide call with the long-path prefix: the ANSI one stops at MAX_PATH, which is just the case
  // this is for.
  std::wstring wide = AnsiToWide(directory);
  if (wide.empty()) return std::string();
  const std::wstring prefix = L"\\\\?\\";
  if (wide.compare(0, prefix.size(), prefix) != 0 && wide.size() > 2 && wide[1] == L':') wide = prefix + wide;
  DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (needed == 0) return std::string();
  std::vector<wchar_t> buffer(needed + 1, L'\0');
  DWORD length = GetShortPathNameW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return std::string();
  std::wstring shortPath(buffer.data(), length);
  if (shortPath.compare(0, prefix.size(), prefix) == 0) shortPath.erase(0, prefix.size());
  int bytes = WideCharToMultiByte(CP_ACP, 0, shortPath.data(), static_cast<int>(shortPath.size()), nullptr, 0,
                                  nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string ansi(static_cast<std::size_t>(bytes), '\0');
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, 0, shortPath.data(), static_cast<int>(shortPath.size()), &ansi[0], bytes, nullptr,
                      &lossy);
  return lossy ? std::string() : ansi;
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
