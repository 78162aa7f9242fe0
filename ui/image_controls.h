// Owner-drawn controls painted from PNG strips carried as resources of type "png".
//
// A strip holds equal frames: side by side (CBmpHButton, CImgHStatic) or stacked (CBmpVButton).
// Buttons show frame 0 normally, 1 under the mouse, 2 while pressed and the last frame while
// disabled; the guide picture shows the panel its owner chose. GDI+ must be running.
//
// Use from a dialog: bind the control (DDX_Control; a button becomes owner-drawn as it is bound,
// a static must be given SS_OWNERDRAW by its owner first), then call LoadImageStrip once; the
// control resizes itself to one frame, keeping its top-left corner.
//
// Scale: each strip (PNG n, drawn for 96 DPI) may come with larger copies drawn for 144 DPI (PNG
// n + kStripFor144DpiOffset) and 192 DPI (PNG n + kStripFor192DpiOffset). A control set to another
// DPI with SetDpi draws the smallest strip drawn for at least that DPI, reduced to its frame size
// times DPI / 96 with a high-quality bicubic filter, and sizes itself to that frame. A strip is
// never enlarged: above the largest strip's DPI that strip is drawn at its own size.
#pragma once

#include <cstdint>

#include "framework.h"

namespace Gdiplus {
class Image;
}

// The state of an image button; while enabled it is also the index of the frame drawn.
enum class ImageButtonState : int32_t { Normal = 0, Hover = 1, Pressed = 2 };

// Decodes PNG resource `resource` (low 16 bits; type "png") of the executable with GDI+. False when
// the resource is missing or cannot be loaded; image is then left untouched. True otherwise, also
// when decoding failed (the image then has zero size). The image holds its pixels and nothing else
// (neither the decoder nor the file's bytes), so it stays valid for the process's life.
bool LoadPngResource(UINT resource, Gdiplus::Image*& image);

inline constexpr UINT kStripFor144DpiOffset = 100;
inline constexpr UINT kStripFor192DpiOffset = 200;

// How the frames of a strip lie: side by side (frame width = image width / count) or stacked.
enum class StripLayout { SideBySide, Stacked };

// What the two image buttons share: the state followed from the mouse, the frame count, the image
// and the drawing. They differ only in how their strip is laid out and which strip they load.
class CImageButton : public CButton {
 public:
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  ImageButtonState GetState() const { return m_state; }
  bool IsTracking() const { return m_tracking; }
  uint32_t GetFrameCount() const { return m_frameCount; }
  // For strips with another number of frames; with 2 frames the pressed look is frame 1.
  void SetFrameCount(uint32_t count) { m_frameCount = count; }
  Gdiplus::Image* GetImage() const { return m_image; }
  // The DPI the button is drawn for, 96 until set. A loaded strip is loaded again for the new DPI
  // and the button resized to one frame, keeping its top-left corner.
  void SetDpi(UINT dpi);

 protected:
  explicit CImageButton(StripLayout layout) : m_layout(layout) {}
  // Sets the frame count and, on the first call only, loads PNG `resource` and sizes the button to
  // one frame. Later calls change nothing else.
  void LoadStrip(UINT resource, uint32_t frameCount);
  void PreSubclassWindow() override;  // makes the button owner-drawn
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  const StripLayout m_layout;
  ImageButtonState m_state = ImageButtonState::Normal;
  uint32_t m_frameCount = 3;
  bool m_tracking = false;
  UINT m_resource = 0;
  UINT m_dpi = 96;
  Gdiplus::Image* m_image = nullptr;
};

// A push button drawn from a horizontal strip of 3 frames.
class CBmpHButton : public CImageButton {
 public:
  CBmpHButton() : CImageButton(StripLayout::SideBySide) {}
  void LoadImageStrip(UINT resource) { LoadStrip(resource, 3); }
};

// A push button drawn from a vertical strip: the main button, PNG 134 with 4 stacked frames.
class CBmpVButton : public CImageButton {
 public:
  CBmpVButton() : CImageButton(StripLayout::Stacked) {}
  void LoadImageStrip();
};

// An owner-drawn static showing one panel of a horizontal strip: the guide picture, PNG 144 with 3
// panels. The owner writes m_panelIndex and then repaints the control; while the control is
// disabled it shows the last panel.
class CImgHStatic : public CStatic {
 public:
  CImgHStatic() = default;

  // Sets the frame count to 3 and, on the first call only, loads PNG 144 and sizes the control to
  // one panel.
  void LoadImageStrip();
  // Frees the strip's pixels, for an owner that hides the picture for good; from then on the
  // control draws nothing (and a later LoadImageStrip loads the strip again).
  void ReleaseImage();
  // As CImageButton::SetDpi; a released picture stays released.
  void SetDpi(UINT dpi);
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  uint32_t GetFrameCount() const { return m_frameCount; }
  void SetFrameCount(uint32_t count) { m_frameCount = count; }
  Gdiplus::Image* GetImage() const { return m_image; }

 private:
  uint32_t m_frameCount = 3;
  UINT m_dpi = 96;

 public:
  int32_t m_panelIndex = 0;

 private:
  Gdiplus::Image* m_image = nullptr;
};
