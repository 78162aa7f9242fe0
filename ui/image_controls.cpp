// Image buttons and the guide picture, drawn with GDI+ from PNG strips.
#include "image_controls.h"

#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>
#include <memory>

#include "platform/resource_bytes_win.h"

namespace {

// The button text: centred both ways on one line, not clipped.
constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP;

// Size of one frame of `image` cut into `count` frames. False when there is nothing to draw: no
// image, an image that did not decode (zero size), no frames, or frames of zero size. Remainder
// pixels at the end of the strip belong to no frame.
bool FrameSize(Gdiplus::Image* image, uint32_t count, StripLayout layout, UINT& width, UINT& height) {
  if (!image || count == 0) return false;
  const UINT image_width = image->GetWidth();
  const UINT image_height = image->GetHeight();
  width = layout == StripLayout::SideBySide ? image_width / count : image_width;
  height = layout == StripLayout::Stacked ? image_height / count : image_height;
  return width > 0 && height > 0;
}

// Width and height of PNG resource `resource`, read from its header without decoding it.
bool PngResourceSize(UINT resource, UINT& width, UINT& height) {
  const ResourceBytes png = EmbeddedResource(static_cast<std::uint16_t>(resource & 0xFFFF), L"PNG");
  if (png.size < 24) return false;
  const auto* bytes = reinterpret_cast<const BYTE*>(png.data);
  auto big_endian = [](const BYTE* p) { return UINT{p[0]} << 24 | UINT{p[1]} << 16 | UINT{p[2]} << 8 | UINT{p[3]}; };
  width = big_endian(bytes + 16);  // the IHDR chunk follows the 8-byte signature and its own 8-byte head
  height = big_endian(bytes + 20);
  return true;
}

// A new strip of `count` frames of width x height, each one frame of `source` reduced (or, for a
// strip below 96 DPI, enlarged) with GDI+'s high-quality bicubic filter. Each frame is drawn on its
// own, with its edges mirrored outwards, so that no frame takes colour from its neighbour. Null when
// there is no memory for it.
Gdiplus::Bitmap* ResampleStrip(Gdiplus::Image* source, uint32_t count, StripLayout layout, UINT source_width,
                               UINT source_height, UINT width, UINT height) {
  const bool side_by_side = layout == StripLayout::SideBySide;
  std::unique_ptr<Gdiplus::Bitmap> strip(new Gdiplus::Bitmap(static_cast<INT>(side_by_side ? width * count : width),
                                                             static_cast<INT>(side_by_side ? height : height * count),
                                                             PixelFormat32bppPARGB));
  if (strip->GetLastStatus() != Gdiplus::Ok) return nullptr;
  Gdiplus::Graphics graphics(strip.get());
  graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  for (uint32_t i = 0; i < count; ++i) {
    const INT to_x = side_by_side ? static_cast<INT>(i * width) : 0;
    const INT to_y = side_by_side ? 0 : static_cast<INT>(i * height);
    const INT from_x = side_by_side ? static_cast<INT>(i * source_width) : 0;
    const INT from_y = side_by_side ? 0 : static_cast<INT>(i * source_height);
    graphics.DrawImage(source, Gdiplus::Rect(to_x, to_y, static_cast<INT>(width), static_cast<INT>(height)), from_x,
                       from_y, static_cast<INT>(source_width), static_cast<INT>(source_height), Gdiplus::UnitPixel,
                       &edges);
  }
  return strip.release();
}

// The strip of PNG `resource` for `dpi` (see the header): the smallest strip drawn for at least that
// DPI, or the largest when none is, reduced to the frame size the DPI asks for. As LoadPngResource,
// false only when not even the 96-DPI strip can be found.
bool LoadStripForDpi(UINT resource, uint32_t count, StripLayout layout, UINT dpi, Gdiplus::Image*& image) {
  struct Candidate {
    UINT offset;
    UINT dpi;
  };
  constexpr Candidate kCandidates[] = {{0, 96}, {kStripFor144DpiOffset, 144}, {kStripFor192DpiOffset, 192}};
  UINT base_width = 0, base_height = 0;
  if (!PngResourceSize(resource, base_width, base_height)) return false;
  Candidate chosen = kCandidates[0];
  UINT ignored = 0;
  for (const Candidate& candidate : kCandidates) {
    if (candidate.offset != 0 && !PngResourceSize(resource + candidate.offset, ignored, ignored)) continue;
    chosen = candidate;
    if (candidate.dpi >= dpi) break;
  }
  if (!LoadPngResource(resource + chosen.offset, image)) return false;
  UINT width = 0, height = 0, base_frame_width = 0, base_frame_height = 0;
  if (!FrameSize(image, count, layout, width, height)) return true;  // nothing to draw: kept as it is
  base_frame_width = layout == StripLayout::SideBySide ? base_width / count : base_width;
  base_frame_height = layout == StripLayout::Stacked ? base_height / count : base_height;
  const UINT scale_dpi = chosen.dpi >= dpi ? dpi : chosen.dpi;  // never beyond the strip's own size
  const UINT target_width = static_cast<UINT>(::MulDiv(static_cast<int>(base_frame_width), static_cast<int>(scale_dpi), 96));
  const UINT target_height = static_cast<UINT>(::MulDiv(static_cast<int>(base_frame_height), static_cast<int>(scale_dpi), 96));
  if ((target_width == width && target_height == height) || target_width == 0 || target_height == 0) return true;
  Gdiplus::Bitmap* resampled = ResampleStrip(image, count, layout, width, height, target_width, target_height);
  if (!resampled) return true;  // no memory for it: the larger strip is drawn as it is
  delete image;
  image = resampled;
  return true;
}

// Steps 2-5 of LoadImageStrip, common to the image controls: load once, then size the control to
// one frame at its current top-left corner. A missing or undecodable image sizes nothing.
void LoadStripOnce(CWnd& control, UINT resource, uint32_t count, StripLayout layout, UINT dpi,
                   Gdiplus::Image*& image) {
  if (image) return;
  if (!LoadStripForDpi(resource, count, layout, dpi, image)) return;
  UINT width = 0, height = 0;
  if (!FrameSize(image, count, layout, width, height) || !control.m_hWnd) return;
  RECT client{};
  control.GetClientRect(&client);
  if (static_cast<UINT>(client.right - client.left) != width ||
      static_cast<UINT>(client.bottom - client.top) != height) {
    const RECT rect = control.GetRectInParent();
    control.MoveWindow(rect.left, rect.top, static_cast<int>(width), static_cast<int>(height), TRUE);
  }
}

// Draws frame `frame` of the strip at (0, 0) of the device context, 1:1.
void DrawFrame(HDC dc, Gdiplus::Image* image, uint32_t count, StripLayout layout, uint32_t frame) {
  UINT width = 0, height = 0;
  if (!FrameSize(image, count, layout, width, height) || frame >= count) return;
  const INT x = layout == StripLayout::SideBySide ? static_cast<INT>(frame * width) : 0;
  const INT y = layout == StripLayout::Stacked ? static_cast<INT>(frame * height) : 0;
  Gdiplus::Graphics graphics(dc);
  graphics.DrawImage(image, Gdiplus::Rect(0, 0, static_cast<INT>(width), static_cast<INT>(height)), x, y,
                     static_cast<INT>(width), static_cast<INT>(height), Gdiplus::UnitPixel, nullptr);
}

// The frame a button shows: its state's frame while enabled, the last frame while disabled.
uint32_t ButtonFrame(HWND window, ImageButtonState state, uint32_t count) {
  if (count == 0) return 0;
  if (!::IsWindowEnabled(window)) return count - 1;
  const uint32_t frame = static_cast<uint32_t>(state);
  return frame < count ? frame : count - 1;
}

void Repaint(HWND window) { ::InvalidateRect(window, nullptr, FALSE); }

// The mouse handling shared by both buttons. The message always goes on to the default processing
// afterwards, so the button still presses, captures the mouse and sends its click.
void FollowMouse(HWND window, UINT msg, ImageButtonState& state, bool& tracking, uint32_t count) {
  switch (msg) {
    case WM_MOUSEMOVE:
      if (!tracking) {
        TRACKMOUSEEVENT request{};
        request.cbSize = sizeof(request);
        request.dwFlags = TME_HOVER | TME_LEAVE;
        request.hwndTrack = window;
        request.dwHoverTime = 1;
        tracking = ::_TrackMouseEvent(&request) != FALSE;
      }
      break;
    case WM_MOUSEHOVER:
      if (state != ImageButtonState::Hover) {
        state = ImageButtonState::Hover;
        Repaint(window);
      }
      break;
    case WM_MOUSELEAVE:
      tracking = false;
      state = ImageButtonState::Normal;
      Repaint(window);
      break;
    case WM_LBUTTONDOWN:
      state = count == 2 ? ImageButtonState::Hover : ImageButtonState::Pressed;
      Repaint(window);
      break;
    case WM_LBUTTONUP:
      state = ImageButtonState::Hover;
      Repaint(window);
      break;
    default:
      break;
  }
}

void MakeOwnerDrawn(CWnd& button) { button.ModifyStyle(0, BS_OWNERDRAW); }

}  // namespace

bool LoadPngResource(UINT resource, Gdiplus::Image*& image) {
  const ResourceBytes png = EmbeddedResource(static_cast<std::uint16_t>(resource & 0xFFFF), L"PNG");
  const void* bytes = png.data;
  const DWORD size = png.size;
  if (!bytes || size == 0) return false;

  // GDI+ decodes from a stream over a copy of the bytes; the stream frees the copy when released.
  HGLOBAL block = ::GlobalAlloc(GMEM_FIXED, size);
  if (!block) return false;
  std::memcpy(::GlobalLock(block), bytes, size);
  ::GlobalUnlock(block);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream)) || !stream) {
    ::GlobalFree(block);
    return false;
  }
  // A decoded image keeps its decoder, the stream and the bytes, and the decoder keeps pixels of its
  // own: a second copy of the whole strip. A clone holds only its pixels, so the control keeps the
  // clone and lets the decoded image go, and with it the decoder, the stream and the bytes.
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream));
  stream->Release();  // the decoded image holds its own reference while it lives
  if (!decoded) return false;
  // An undecodable image has zero size and draws nothing; it is kept as it is, and so is a decoded
  // one when there is no memory for the clone.
  std::unique_ptr<Gdiplus::Bitmap> pixels;
  if (decoded->GetLastStatus() == Gdiplus::Ok) {
    pixels.reset(decoded->Clone(0, 0, static_cast<INT>(decoded->GetWidth()), static_cast<INT>(decoded->GetHeight()),
                                PixelFormat32bppPARGB));
  }
  if (!pixels || pixels->GetLastStatus() != Gdiplus::Ok) {
    image = decoded.release();
    return true;
  }
  image = pixels.release();
  return true;
}

// ---------------------------------------------------------------------------------------------

void ImageStrip::Load(CWnd& control) { LoadStripOnce(control, m_resource, m_frameCount, m_layout, m_dpi, m_image); }

void ImageStrip::SetDpi(CWnd& control, UINT dpi) {
  if (dpi == m_dpi || dpi == 0) return;
  m_dpi = dpi;
  if (!m_image) return;  // the strip, once loaded, is loaded for this DPI
  Release();
  Load(control);
  Repaint(control.m_hWnd);
}

void ImageStrip::Release() {
  delete m_image;
  m_image = nullptr;
}

void ImageStrip::Draw(HDC dc, uint32_t frame) const { DrawFrame(dc, m_image, m_frameCount, m_layout, frame); }

// ---------------------------------------------------------------------------------------------

void CImageButton::PreSubclassWindow() {
  MakeOwnerDrawn(*this);
  CButton::PreSubclassWindow();
}

void CImageButton::LoadStrip(UINT resource, uint32_t frameCount) {
  m_strip.set_frameCount(frameCount);
  if (m_strip.image()) return;
  m_strip.set_resource(resource);
  m_strip.Load(*this);
}

bool CImageButton::OnMessage(UINT msg, WPARAM, LPARAM, LRESULT&) {
  FollowMouse(m_hWnd, msg, m_state, m_tracking, m_strip.frameCount());
  return false;
}

void CImageButton::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item || !item->hDC) return;
  wchar_t text[512];
  const int length = ::GetWindowTextW(m_hWnd, text, 512);
  if (length <= 0) text[0] = L'\0';
  m_strip.Draw(item->hDC, ButtonFrame(m_hWnd, m_state, m_strip.frameCount()));
  ::SetBkMode(item->hDC, TRANSPARENT);
  RECT rect = item->rcItem;
  ::DrawTextW(item->hDC, text, -1, &rect, kTextFormat);
}

// ---------------------------------------------------------------------------------------------

void CImgHStatic::LoadImageStrip() {
  m_strip.set_frameCount(m_panels);
  m_strip.Load(*this);
}

void CImgHStatic::DrawItem(LPDRAWITEMSTRUCT item) {
  const uint32_t count = m_strip.frameCount();
  if (!item || !item->hDC || count == 0) return;
  uint32_t frame = count - 1;
  if (::IsWindowEnabled(m_hWnd)) {
    if (m_panelIndex < 0) return;  // no such panel: nothing to show
    frame = static_cast<uint32_t>(m_panelIndex);
  }
  m_strip.Draw(item->hDC, frame);
}
