#include "engine/toolkit_data.h"

#include <cstring>

#include "engine/tool_resource_ids.h"


char AdbPath[kAdbPathCapacity] = {};

const char* const kConflictingImagePatterns[10] = {
    "adb*",         "PPAdb*",      "tadb*",        "AndroidServer*", "wandoujia_helper*",
    "HD-*",         "360MobileMgr*", "360GameTray*", "LdsMobile*",     "shuame_helper*",
};

const EmbeddedTool kEmbeddedTools[3] = {
    {IDR_ADB_EXE, L"EXE", "adb.exe"},
    {IDR_ADB_WINAPI_DLL, L"DLL", "AdbWinApi.dll"},
    {IDR_ADB_WINUSBAPI_DLL, L"DLL", "AdbWinUsbApi.dll"},
};

const wchar_t* const kPhoneManagerProducts[5] = {
    L"Wandoujia", L"豌豆荚", L"PP助手", L"QQPCMgr", L"360手机助手",
};

bool ComposeAdbPath(const std::string& folder, char* out) {
  std::string path = folder + "\\adb.exe";
  if (path.size() > kAdbPathCapacity - 1 || folder.find('\0') != std::string::npos) return false;
  std::memset(out, 0, kAdbPathCapacity);
  std::memcpy(out, path.data(), path.size());
  return true;
}
