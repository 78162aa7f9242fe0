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

// What every image control draws from: which PNG strip, how many frames it holds and how they lie,
// the DPI it is drawn for, and its pixels once loaded. The pixels are freed only by Release: a
// control may outlive GDI+ itself, and the process ends with them.
class ImageStrip {
 public:
  explicit ImageStrip(StripLayout layout, UINT resource = 0, uint32_t frameCount = 3)
      : m_layout(layout), m_resource(resource), m_frameCount(frameCount) {}
  ImageStrip(const ImageStrip&) = delete;
  ImageStrip& operator=(const ImageStrip&) = delete;

  // On the first call only (or the first after Release), loads the strip for the current DPI and
  // sizes `control` to one frame, keeping its top-left corner.
  void Load(CWnd& control);
  // Draws for another DPI: a loaded strip is loaded again and `control` resized and repainted.
  void SetDpi(CWnd& control, UINT dpi);
  // Frees the pixels; from then on nothing is drawn until the next Load.
  void Release();
  // Draws frame `frame` at (0, 0) of the device context, 1:1.
  void Draw(HDC dc, uint32_t frame) const;

  void set_resource(UINT resource) { m_resource = resource; }
  uint32_t frameCount() const { return m_frameCount; }
  void set_frameCount(uint32_t count) { m_frameCount = count; }
  Gdiplus::Image* image() const { return m_image; }

 private:
  const StripLayout m_layout;
  UINT m_resource;
  uint32_t m_frameCount;
  UINT m_dpi = 96;
  Gdiplus::Image* m_image = nullptr;
};

// What the two image buttons share: the state followed from the mouse and the strip they draw.
// They differ only in how their strip is laid out and which strip they load.
class CImageButton : public CButton {
 public:
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  ImageButtonState GetState() const { return m_state; }
  bool IsTracking() const { return m_tracking; }
  uint32_t GetFrameCount() const { return m_strip.frameCount(); }
  // For strips with another number of frames; with 2 frames the pressed look is frame 1.
  void SetFrameCount(uint32_t count) { m_strip.set_frameCount(count); }
  Gdiplus::Image* GetImage() const { return m_strip.image(); }
  // The DPI the button is drawn for, 96 until set. A loaded strip is loaded again for the new DPI
  // and the button resized to one frame, keeping its top-left corner.
  void SetDpi(UINT dpi) { m_strip.SetDpi(*this, dpi); }

 protected:
  CImageButton(StripLayout layout, UINT resource, uint32_t frameCount) : m_strip(layout, resource, frameCount) {}
  // Sets the frame count and, on the first call only, loads PNG `resource` and sizes the button to
  // one frame. Later calls change nothing else.
  void LoadStrip(UINT resource, uint32_t frameCount);
  void PreSubclassWindow() override;  // makes the button owner-drawn
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  ImageButtonState m_state = ImageButtonState::Normal;
  bool m_tracking = false;
  ImageStrip m_strip;
};

// A push button drawn from a horizontal strip of 3 frames, the strip named by its owner.
class CBmpHButton : public CImageButton {
 public:
  CBmpHButton() : CImageButton(StripLayout::SideBySide, 0, 3) {}
  void LoadImageStrip(UINT resource) { LoadStrip(resource, 3); }
};

// A push button drawn from a vertical strip, the main button: its owner names the strip and its
// number of stacked frames.
class CBmpVButton : public CImageButton {
 public:
  CBmpVButton(UINT resource, uint32_t frameCount)
      : CImageButton(StripLayout::Stacked, resource, frameCount), m_imageResource(resource), m_imageFrames(frameCount) {}
  void LoadImageStrip() { LoadStrip(m_imageResource, m_imageFrames); }

 private:
  const UINT m_imageResource;
  const uint32_t m_imageFrames;
};

// An owner-drawn static showing one panel of a horizontal strip: the guide picture, its strip and
// number of panels named by its owner. The owner writes m_panelIndex and then repaints the control;
// while the control is disabled it shows the last panel.
class CImgHStatic : public CStatic {
 public:
  CImgHStatic(UINT resource, uint32_t panelCount)
      : m_strip(StripLayout::SideBySide, resource, panelCount), m_panels(panelCount) {}

  // Sets the frame count to the owner's panel count and, on the first call only, loads the strip
  // and sizes the control to one panel.
  void LoadImageStrip();
  // Frees the strip's pixels, for an owner that hides the picture for good; from then on the
  // control draws nothing (and a later LoadImageStrip loads the strip again).
  void ReleaseImage() { m_strip.Release(); }
  // As CImageButton::SetDpi; a released picture stays released.
  void SetDpi(UINT dpi) { m_strip.SetDpi(*this, dpi); }
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  uint32_t GetFrameCount() const { return m_strip.frameCount(); }
  void SetFrameCount(uint32_t count) { m_strip.set_frameCount(count); }
  Gdiplus::Image* GetImage() const { return m_strip.image(); }

  int32_t m_panelIndex = 0;

 private:
  ImageStrip m_strip;
  const uint32_t m_panels;
};
