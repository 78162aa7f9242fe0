// Scaling by the DPI of a window's monitor: a length given for 96 DPI becomes length × dpi / 96,
// rounded to the nearest pixel.
#pragma once

#include <windows.h>

inline constexpr UINT kBaseDpi = 96;

// `length` (for 96 DPI) at `dpi`, rounded half away from zero.
inline int ScaleForDpi(int length, UINT dpi) { return ::MulDiv(length, static_cast<int>(dpi), kBaseDpi); }

// The DPI a window is drawn at: its monitor's on systems that tell each window its own, the
// system's otherwise (older Windows, or a process that is only system-aware).
UINT WindowDpi(HWND window);
