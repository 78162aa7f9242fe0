// Owning wrappers for Win32 handles: each closes what it holds when it goes out of scope, so that
// every exit of a function releases the same things; Detach() hands the handle on instead.
#pragma once
#include <windows.h>
#include <setupapi.h>

namespace owned {

template <typename T, typename Traits>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  ~Owned() { Close(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : value_(other.Detach()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Close();
      value_ = other.Detach();
    }
    return *this;
  }

  T get() const { return value_; }
  explicit operator bool() const { return Traits::IsValid(value_); }
  // For functions that hand a new handle back through a pointer: closes the old one first.
  T* Receive() {
    Close();
    return &value_;
  }
  T Detach() {
    T value = value_;
    value_ = Traits::Invalid();
    return value;
  }
  void Close() {
    if (Traits::IsValid(value_)) Traits::Close(value_);
    value_ = Traits::Invalid();
  }

 private:
  T value_ = Traits::Invalid();
};

// Kernel handles: both null and INVALID_HANDLE_VALUE mean "none", as the API uses either.
struct KernelHandleTraits {
  static HANDLE Invalid() { return nullptr; }
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using Handle = Owned<HANDLE, KernelHandleTraits>;

struct RegistryKeyTraits {
  static HKEY Invalid() { return nullptr; }
  static bool IsValid(HKEY h) { return h != nullptr; }
  static void Close(HKEY h) { ::RegCloseKey(h); }
};
using RegistryKey = Owned<HKEY, RegistryKeyTraits>;

struct DeviceInfoListTraits {
  static HDEVINFO Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HDEVINFO h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HDEVINFO h) { ::SetupDiDestroyDeviceInfoList(h); }
};
using DeviceInfoList = Owned<HDEVINFO, DeviceInfoListTraits>;

template <typename T>
struct GdiObjectTraits {
  static T Invalid() { return nullptr; }
  static bool IsValid(T h) { return h != nullptr; }
  static void Close(T h) { ::DeleteObject(h); }
};
template <typename T>
using GdiObject = Owned<T, GdiObjectTraits<T>>;

// A window's device context (from GetDC or GetWindowDC), given back with ReleaseDC.
class WindowDC {
 public:
  WindowDC(HWND window, HDC dc) : window_(window), dc_(dc) {}
  ~WindowDC() {
    if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

}  // namespace owned
