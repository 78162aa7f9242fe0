#include "adb_interface.h"

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

namespace {

const GUID kAdbInterfaceClass = {0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};
// Device setup class of the Android USB driver ("AndroidUsbDeviceClass").
const GUID kAndroidDeviceClass = {0x3F966BD9, 0xFA04, 0x4EC5, {0x99, 0x1C, 0xD3, 0x26, 0x97, 0x3B, 0x51, 0x28}};
const wchar_t kInstanceId[] = L"USB\\VID_18D1&PID_4EE7\\TARVOENGINEBENCH01";
const wchar_t kDeviceClassesKey[] =
    L"System\\CurrentControlSet\\Control\\DeviceClasses\\{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}";

// The interface's key name under DeviceClasses: its device path with every backslash as '#'.
std::wstring InterfaceKeyName(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
  DWORD needed = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &needed, nullptr);
  if (needed == 0) return std::wstring();
  std::vector<BYTE> buffer(needed);
  auto detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, nullptr, nullptr)) return std::wstring();
  std::wstring name = detail->DevicePath;
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'#';
  }
  return name;
}

}  // namespace

bool AddAdbInterface() {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kAndroidDeviceClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  bool ok = false;
  if (SetupDiCreateDeviceInfoW(set, kInstanceId, &kAndroidDeviceClass, L"Tarvo bench ADB device", nullptr, 0,
                               &device)) {
    ok = SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) != FALSE;
  } else {
    ok = SetupDiOpenDeviceInfoW(set, kInstanceId, nullptr, 0, &device) != FALSE;
  }
  SP_DEVICE_INTERFACE_DATA iface = {};
  iface.cbSize = sizeof iface;
  ok = ok && SetupDiCreateDeviceInterfaceW(set, &device, &kAdbInterfaceClass, nullptr, 0, &iface);
  std::wstring keyName = ok ? InterfaceKeyName(set, iface) : std::wstring();
  SetupDiDestroyDeviceInfoList(set);
  if (keyName.empty()) return false;
  std::wstring control = std::wstring(kDeviceClassesKey) + L"\\" + keyName + L"\\#\\Control";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, control.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD linked = 1;
  LONG status = RegSetValueExW(key, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

bool RemoveAdbInterface() {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kAndroidDeviceClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  std::wstring keyName;
  if (SetupDiOpenDeviceInfoW(set, kInstanceId, nullptr, 0, &device)) {
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof iface;
    if (SetupDiCreateDeviceInterfaceW(set, &device, &kAdbInterfaceClass, nullptr, 0, &iface)) {
      keyName = InterfaceKeyName(set, iface);
      SetupDiRemoveDeviceInterface(set, &iface);
    }
    SetupDiRemoveDevice(set, &device);
  }
  SetupDiDestroyDeviceInfoList(set);
  if (!keyName.empty()) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kDeviceClassesKey) + L"\\" + keyName).c_str());
  }
  HDEVINFO check = SetupDiCreateDeviceInfoList(&kAndroidDeviceClass, nullptr);
  SP_DEVINFO_DATA probe = {};
  probe.cbSize = sizeof probe;
  bool gone = !SetupDiOpenDeviceInfoW(check, kInstanceId, nullptr, 0, &probe);
  SetupDiDestroyDeviceInfoList(check);
  return gone;
}
