// Helpers of the UI tests: GDI+ for the test program, a dialog that runs test steps inside its own
// modal loop, message pumping, pixel capture and an independent decoding of the PNG strips.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework.h"
#include "gtest/gtest.h"

namespace ui_test {

// GDI+ runs for the whole test program, as it does for the whole life of TarvoTool.exe.
class GdiplusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token_, &input, nullptr);
  }
  void TearDown() override { Gdiplus::GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};

// Dispatches messages of this thread until done() holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = 3000) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (::GetTickCount() - start > timeout_ms) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

// A dialog that runs its steps one by one from its modal loop: OnInitDialog posts the first step,
// each step posts the next, and the dialog ends with IDOK after the last (unless a step ended it).
// Messages a step posts are handled by the modal loop before the next step runs.
class StepDialog : public CDialogEx {
 public:
  using Step = std::function<void()>;
  static constexpr UINT kStepMessage = WM_APP + 100;

  explicit StepDialog(UINT template_id, CWnd* parent = nullptr) : CDialogEx(template_id, parent) {}

  std::vector<Step> steps;
  std::function<void()> on_init;  // runs at the end of OnInitDialog

 protected:
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    if (on_init) on_init();
    PostMessageW(kStepMessage, 0);
    return TRUE;
  }
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (msg != kStepMessage) return CDialogEx::OnMessage(msg, wp, lp, result);
    const size_t index = wp;
    if (index < steps.size()) steps[index]();
    if (index + 1 < steps.size()) {
      PostMessageW(kStepMessage, index + 1);
    } else if (::IsWindowVisible(m_hWnd)) {  // EndDialog hides the window
      EndDialog(IDOK);
    }
    result = 0;
    return true;
  }
};

// 32-bit pixels, 0xAARRGGBB, rows top to bottom.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;

  uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
  Pixels Crop(int x, int y, int w, int h) const {
    Pixels out{w, h, {}};
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) out.argb.push_back(At(x + col, y + row));
    return out;
  }
};

// Decodes PNG resource `id` of this program with a GDI+ bitmap (not through the controls' loader).
inline Pixels DecodePng(UINT id) {
  Pixels out;
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"PNG");
  if (!found) return out;
  const DWORD size = ::SizeofResource(nullptr, found);
  const void* bytes = ::LockResource(::LoadResource(nullptr, found));
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
  memcpy(::GlobalLock(block), bytes, size);
  ::GlobalUnlock(block);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) return out;
  {
    Gdiplus::Bitmap bitmap(stream);
    if (bitmap.GetLastStatus() == Gdiplus::Ok) {
      out.width = static_cast<int>(bitmap.GetWidth());
      out.height = static_cast<int>(bitmap.GetHeight());
      Gdiplus::Rect rect(0, 0, out.width, out.height);
      Gdiplus::BitmapData data;
      if (bitmap.LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
        for (int y = 0; y < out.height; ++y) {
          const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) + y * data.Stride);
          out.argb.insert(out.argb.end(), row, row + out.width);
        }
        bitmap.UnlockBits(&data);
      }
    }
  }
  stream->Release();
  return out;
}

// Copies w x h pixels of a device context at (x, y) through a 32-bit DIB.
inline Pixels ReadDc(HDC source, int x, int y, int w, int h) {
  Pixels out{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC memory = ::CreateCompatibleDC(source);
  HBITMAP dib = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, dib);
  ::BitBlt(memory, 0, 0, w, h, source, x, y, SRCCOPY);
  ::GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = p[i] | 0xFF000000u;
  ::SelectObject(memory, old);
  ::DeleteObject(dib);
  ::DeleteDC(memory);
  return out;
}

// What a window shows on screen: paints it now, then copies its client area from its own device
// context (in process; Wine's window surfaces keep the pixels).
inline Pixels CaptureWindow(HWND window) {
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  RECT client;
  ::GetClientRect(window, &client);
  HDC dc = ::GetDC(window);
  Pixels out = ReadDc(dc, 0, 0, client.right, client.bottom);
  ::ReleaseDC(window, dc);
  return out;
}

// Pixels whose red, green or blue differ by more than `tolerance`; -1 when the sizes differ.
inline int CountDifferent(const Pixels& a, const Pixels& b, int tolerance = 2) {
  if (a.width != b.width || a.height != b.height) return -1;
  int different = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) {
    for (int shift = 0; shift <= 16; shift += 8) {
      const int ca = static_cast<int>((a.argb[i] >> shift) & 0xFF);
      const int cb = static_cast<int>((b.argb[i] >> shift) & 0xFF);
      if (std::abs(ca - cb) > tolerance) {
        ++different;
        break;
      }
    }
  }
  return different;
}

// Real mouse input at a window's centre (or at a point in screen coordinates).
inline void MoveMouseTo(POINT point) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = point.x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = point.y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &input, sizeof(input));
}

inline POINT CentreOf(HWND window) {
  RECT rect;
  ::GetWindowRect(window, &rect);
  return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

inline void LeftButton(bool down) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  ::SendInput(1, &input, sizeof(input));
}

}  // namespace ui_test
