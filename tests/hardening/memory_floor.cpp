// The memory floor of a wizard like TarvoTool: a trivial dialog program that loads what TarvoTool
// loads from the system (common controls 6 through the same manifest, GDI+ with the codecs it uses
// for a PNG, WinINet, SetupAPI) and does nothing else. It shows its window, lets the libraries
// settle, and prints its peak private bytes and peak working set as one JSON line; tools/bench/bench.py
// sets TarvoTool's figures against it. It calls the system directly, not our code (the toolkit's
// HasAdbInterface, the image controls' LoadPngResource), so that none of ours counts as floor.
#include <windows.h>
#include <objidl.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <psapi.h>
#include <setupapi.h>
#include <wininet.h>

#include <cstdio>
#include <cstring>

namespace {

const GUID kAdbInterfaceClass = {0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}};

// Decodes the one small PNG of this program, as drawing any image with GDI+ does: the system's
// codecs come in with it.
bool DecodeSmallPng() {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), L"PNG");
  if (resource == nullptr) return false;
  const DWORD size = SizeofResource(nullptr, resource);
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (copy == nullptr) return false;
  std::memcpy(GlobalLock(copy), LockResource(LoadResource(nullptr, resource)), size);
  GlobalUnlock(copy);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(copy, TRUE, &stream))) return false;
  Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream);
  const bool decoded = bitmap != nullptr && bitmap->GetWidth() > 0;
  delete bitmap;
  stream->Release();
  return decoded;
}

void PumpFor(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  MSG message;
  while (GetTickCount() - start < milliseconds) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  }
}

}  // namespace

int main() {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  Gdiplus::GdiplusStartupInput gdiplusInput;
  ULONG_PTR gdiplusToken = 0;
  Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
  HINTERNET internet = InternetOpenA("User-Agent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HDEVINFO devices = SetupDiGetClassDevsW(&kAdbInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);

  HWND window = CreateWindowExW(WS_EX_APPWINDOW, WC_STATICW, L"memory floor", WS_POPUP | WS_VISIBLE | WS_BORDER,
                                100, 100, 300, 460, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  HWND button = CreateWindowExW(0, WC_BUTTONW, L"button", WS_CHILD | WS_VISIBLE, 20, 380, 260, 50, window, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  const bool decoded = DecodeSmallPng();
  PumpFor(1500);

  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("{\"peak_private\": %lu, \"peak_working_set\": %lu, \"window\": %s, \"decoded\": %s}\n",
              static_cast<unsigned long>(memory.PeakPagefileUsage),
              static_cast<unsigned long>(memory.PeakWorkingSetSize), window && button ? "true" : "false",
              decoded ? "true" : "false");
  std::fflush(stdout);

  DestroyWindow(window);
  if (devices != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(devices);
  if (internet) InternetCloseHandle(internet);
  Gdiplus::GdiplusShutdown(gdiplusToken);
  return 0;
}
