#include "datareport/client_identity.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

#include "datareport/report_schema.h"
#include "platform/owned_handles.h"

ClientIdentityRecord ClientIdentity;

namespace {

const wchar_t kIdentityKey[] = L"SOFTWARE\\TarvoTool";
const char kUuidValue[] = "uuid";
// Misspelt on purpose: the statistics server and earlier releases know the placeholder by this text.
const char kUnknownUuid[] = "UNKOWN-UUID";

char g_guidText[37];

}  // namespace

char* NewGuidText() {
  GUID guid;
  if (FAILED(::CoCreateGuid(&guid))) return g_guidText;
  std::snprintf(g_guidText, sizeof g_guidText, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return g_guidText;
}

void LoadInstallationUuidFrom(const wchar_t* keyPath, char (&uuid)[kUuidBufferBytes]) {
  std::memset(uuid, 0, sizeof uuid);
  owned::RegistryKey key;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                        nullptr) == ERROR_SUCCESS) {
    DWORD size = sizeof uuid;
    const LONG read =
        ::RegQueryValueExA(key.get(), kUuidValue, nullptr, nullptr, reinterpret_cast<BYTE*>(uuid), &size);
    // A value that fills the whole buffer without a terminator of its own (1024 bytes of text)
    // cannot be used as text: it is treated like one that is too large and replaced.
    if (read != ERROR_SUCCESS || (size >= sizeof uuid && uuid[sizeof uuid - 1] != '\0')) {
      std::memset(uuid, 0, sizeof uuid);
      const char* guid = NewGuidText();
      if (::RegSetValueExA(key.get(), kUuidValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(guid),
                           static_cast<DWORD>(std::strlen(guid))) == ERROR_SUCCESS) {
        std::strncpy(uuid, guid, sizeof uuid - 1);
      }
    }
  }
  if (uuid[0] == '\0') std::memcpy(uuid, kUnknownUuid, sizeof kUnknownUuid);
}

void LoadInstallationUuid() { LoadInstallationUuidFrom(kIdentityKey, ClientIdentity.InstallationUuid); }

namespace {

// The release's own version numbers. GetVersionExW reports 6.2 for Windows 8.1 and later to a
// program whose manifest does not name those releases; RtlGetVersion always tells the truth.
bool TrueWindowsVersion(uint32_t* major, uint32_t* minor) {
  using RtlGetVersionProc = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionProc>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr) return false;
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return false;
  *major = info.dwMajorVersion;
  *minor = info.dwMinorVersion;
  return true;
}

}  // namespace

bool DetectSubPlatform() {
  // GetNativeSystemInfo gives the system's own architecture, also to this 32-bit program on 64-bit
  // Windows, where GetSystemInfo reports the emulated x86.
  SYSTEM_INFO info = {};
  ::GetNativeSystemInfo(&info);
  ClientIdentity.is64Bit = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                           info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
  uint32_t major = 0, minor = 0;
  if (!TrueWindowsVersion(&major, &minor)) return false;
  ClientIdentity.DetectedSubPlatform = SubPlatformForVersion(major, minor, ClientIdentity.is64Bit);
  return true;
}
