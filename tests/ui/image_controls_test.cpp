// The image controls in a real dialog on the Wine bench: sizes after loading, the frame drawn in
// each state (pixels read back from the control's window and compared with the PNG's own pixels),
// missing and broken images, and the artwork itself.
#include <functional>
#include <string>
#include <vector>

#include "framework.h"
#include "image_controls.h"
#include "resource.h"
#include "ui_test_resource.h"
#include "ui_test_support.h"

namespace {

using ui_test::CaptureWindow;
using ui_test::CentreOf;
using ui_test::CountDifferent;
using ui_test::DecodePng;
using ui_test::LeftButton;
using ui_test::MoveMouseTo;
using ui_test::Pixels;
using ui_test::PumpUntil;
using ui_test::StepDialog;

constexpr COLORREF kTextColour = RGB(255, 0, 255);

// Frame i of a strip of n frames, side by side or stacked.
Pixels Frame(const Pixels& strip, int n, bool stacked, int i) {
  if (stacked) {
    const int h = strip.height / n;
    return strip.Crop(0, i * h, strip.width, h);
  }
  const int w = strip.width / n;
  return strip.Crop(i * w, 0, w, strip.height);
}

// A dialog hosting every image control, placed in the lower right corner of the screen (away from
// the middle, where the wizard's own tests put their window) and kept on top.
class ControlsDialog : public StepDialog {
 public:
  ControlsDialog() : StepDialog(IDD_TEST_CONTROLS) {}

  CBmpVButton main_button{IDB_MAIN_BUTTON, 4};
  CBmpHButton close_button;
  CBmpHButton group_button;
  CBmpHButton download_button;
  CBmpHButton spare_button;
  CImgHStatic guide_picture{IDB_GUIDE_PICTURE, 3};
  std::vector<UINT> clicks;

  // An empty spot of the dialog, in screen coordinates, for moving the mouse off the controls.
  POINT EmptySpot() const {
    RECT rect;
    ::GetWindowRect(m_hWnd, &rect);
    return POINT{rect.left + 420, rect.top + 250};
  }

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    StepDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_MAIN_BUTTON, main_button);
    DDX_Control(dx, IDC_CLOSE_BUTTON, close_button);
    DDX_Control(dx, IDC_GROUP_BUTTON, group_button);
    DDX_Control(dx, IDC_DOWNLOAD_BUTTON, download_button);
    DDX_Control(dx, IDC_TEST_SPARE, spare_button);
    DDX_Control(dx, IDC_GUIDE_PICTURE, guide_picture);
  }
  BOOL OnInitDialog() override {
    StepDialog::OnInitDialog();
    const int width = 440, height = 440;
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, ::GetSystemMetrics(SM_CXSCREEN) - width - 10,
                   ::GetSystemMetrics(SM_CYSCREEN) - height - 30, width, height, SWP_SHOWWINDOW);
    main_button.MoveWindow(21, 380, 200, 30);
    close_button.MoveWindow(400, 12, 20, 20);
    group_button.MoveWindow(370, 12, 20, 20);
    download_button.MoveWindow(300, 300, 80, 30);
    spare_button.MoveWindow(300, 360, 50, 30);
    guide_picture.ModifyStyle(0x1F, SS_OWNERDRAW);
    guide_picture.MoveWindow(21, 50, 100, 100);
    return TRUE;
  }
  bool OnCommand(UINT id, UINT code, HWND control) override {
    if (code == BN_CLICKED) clicks.push_back(id);
    return StepDialog::OnCommand(id, code, control);
  }
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT type) override {
    if (control == download_button.m_hWnd) {
      ::SetTextColor(dc, kTextColour);
      ::SetBkMode(dc, TRANSPARENT);
      return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return StepDialog::OnCtlColor(dc, control, type);
  }
};

// Runs body inside a live ControlsDialog.
void WithControls(const std::function<void(ControlsDialog&)>& body) {
  ControlsDialog dialog;
  dialog.steps = {[&] { body(dialog); }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

SIZE ClientSize(HWND window) {
  RECT rect;
  ::GetClientRect(window, &rect);
  return SIZE{rect.right, rect.bottom};
}

POINT TopLeft(const CWnd& control) {
  const RECT rect = control.GetRectInParent();
  return POINT{rect.left, rect.top};
}

TEST(ImageControls, LoadingSizesEachControlToOneFrameKeepingItsCornerAndHappensOnce) {
  WithControls([](ControlsDialog& d) {
    struct Case {
      const char* name;
      CWnd& control;
      std::function<void()> load;
      std::function<Gdiplus::Image*()> image;
      std::function<uint32_t()> frames;
      std::function<void(uint32_t)> set_frames;
      LONG width, height;
      uint32_t frame_count;
    };
    const Case cases[] = {
        {"close 133", d.close_button, [&] { d.close_button.LoadImageStrip(IDB_CLOSE_BUTTON); },
         [&] { return d.close_button.GetImage(); }, [&] { return d.close_button.GetFrameCount(); },
         [&](uint32_t n) { d.close_button.SetFrameCount(n); }, 12, 12, 3},
        {"group 145", d.group_button, [&] { d.group_button.LoadImageStrip(IDB_GROUP_BUTTON); },
         [&] { return d.group_button.GetImage(); }, [&] { return d.group_button.GetFrameCount(); },
         [&](uint32_t n) { d.group_button.SetFrameCount(n); }, 10, 12, 3},
        {"download 146", d.download_button, [&] { d.download_button.LoadImageStrip(IDB_DOWNLOAD_BUTTON); },
         [&] { return d.download_button.GetImage(); }, [&] { return d.download_button.GetFrameCount(); },
         [&](uint32_t n) { d.download_button.SetFrameCount(n); }, 62, 22, 3},
        {"main 134", d.main_button, [&] { d.main_button.LoadImageStrip(); },
         [&] { return d.main_button.GetImage(); }, [&] { return d.main_button.GetFrameCount(); },
         [&](uint32_t n) { d.main_button.SetFrameCount(n); }, 310, 40, 4},
        {"guide 144", d.guide_picture, [&] { d.guide_picture.LoadImageStrip(); },
         [&] { return d.guide_picture.GetImage(); }, [&] { return d.guide_picture.GetFrameCount(); },
         [&](uint32_t n) { d.guide_picture.SetFrameCount(n); }, 307, 184, 3},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const POINT corner = TopLeft(c.control);
      EXPECT_NE(ClientSize(c.control.m_hWnd).cx, c.width);  // the template's size is not a frame
      c.load();
      ASSERT_NE(c.image(), nullptr);
      EXPECT_EQ(c.frames(), c.frame_count);
      const SIZE size = ClientSize(c.control.m_hWnd);
      EXPECT_EQ(size.cx, c.width);
      EXPECT_EQ(size.cy, c.height);
      const POINT after = TopLeft(c.control);
      EXPECT_EQ(after.x, corner.x);
      EXPECT_EQ(after.y, corner.y);

      // A second load neither reloads nor resizes; it only sets the frame count again.
      Gdiplus::Image* first = c.image();
      const_cast<CWnd&>(c.control).MoveWindow(corner.x, corner.y, 33, 17);
      c.set_frames(2);
      c.load();
      EXPECT_EQ(c.image(), first);
      EXPECT_EQ(ClientSize(c.control.m_hWnd).cx, 33);
      EXPECT_EQ(ClientSize(c.control.m_hWnd).cy, 17);
      EXPECT_EQ(c.frames(), c.frame_count);
    }
  });
}

// Drives a button with the real mouse and compares what it shows with the frames of its strip.
template <typename Button>
void CheckButtonFrames(ControlsDialog& d, Button& button, UINT id, const Pixels& strip, int n, bool stacked) {
  auto shows = [&](int frame) {
    const Pixels shown = CaptureWindow(button.m_hWnd);
    const Pixels expected = Frame(strip, n, stacked, frame);
    const int different = CountDifferent(shown, expected);
    EXPECT_EQ(different, 0) << "frame " << frame;
    return different == 0;
  };
  auto state_is = [&](ImageButtonState state) {
    return PumpUntil([&] { return button.GetState() == state; });
  };

  MoveMouseTo(d.EmptySpot());
  PumpUntil([] { return false; }, 100);
  ASSERT_EQ(::WindowFromPoint(CentreOf(button.m_hWnd)), button.m_hWnd) << "another window covers the button";
  EXPECT_EQ(button.GetState(), ImageButtonState::Normal);
  shows(0);

  // Hover: the first move asks for tracking, the hover message follows after 1 ms.
  MoveMouseTo(CentreOf(button.m_hWnd));
  ASSERT_TRUE(state_is(ImageButtonState::Hover));
  EXPECT_TRUE(button.IsTracking());
  shows(1);

  // Pressed on button down, hover again on button up, and the click still reaches the dialog.
  LeftButton(true);
  ASSERT_TRUE(state_is(ImageButtonState::Pressed));
  shows(2);
  d.clicks.clear();
  LeftButton(false);
  ASSERT_TRUE(state_is(ImageButtonState::Hover));
  EXPECT_TRUE(PumpUntil([&] { return !d.clicks.empty(); }));
  EXPECT_EQ(d.clicks, std::vector<UINT>{id});
  shows(1);

  // Disabled: the last frame whatever the state; enabled again: the state's frame.
  button.EnableWindow(FALSE);
  shows(n - 1);
  EXPECT_EQ(button.GetState(), ImageButtonState::Hover);
  button.EnableWindow(TRUE);
  shows(1);

  // Leaving: normal again, and tracking ends so that the next entry asks anew.
  MoveMouseTo(d.EmptySpot());
  ASSERT_TRUE(state_is(ImageButtonState::Normal));
  EXPECT_TRUE(PumpUntil([&] { return !button.IsTracking(); }));
  shows(0);

  button.EnableWindow(FALSE);
  shows(n - 1);
  button.EnableWindow(TRUE);
}

TEST(ImageControls, ButtonsShowTheFrameOfTheirStateAndTheLastWhileDisabled) {
  WithControls([](ControlsDialog& d) {
    d.close_button.LoadImageStrip(IDB_CLOSE_BUTTON);
    d.main_button.LoadImageStrip();
    {
      SCOPED_TRACE("close button, three frames side by side");
      CheckButtonFrames(d, d.close_button, IDC_CLOSE_BUTTON, DecodePng(IDB_CLOSE_BUTTON), 3, false);
    }
    {
      SCOPED_TRACE("main button, four frames stacked");
      CheckButtonFrames(d, d.main_button, IDC_MAIN_BUTTON, DecodePng(IDB_MAIN_BUTTON), 4, true);
    }
  });
}

TEST(ImageControls, AtAnotherDpiTheNearestStripAtLeastAsLargeIsReducedAndNeverEnlarged) {
  WithControls([](ControlsDialog& d) {
    d.close_button.LoadImageStrip(IDB_CLOSE_BUTTON);  // 12 x 12 frames, with 1.5x and 2x copies
    d.group_button.LoadImageStrip(IDB_GROUP_BUTTON);  // 10 x 12 frames, no larger copies here
    const POINT corner = TopLeft(d.close_button);
    struct Case {
      UINT dpi;
      LONG close_size;  // the close button's frame
      SIZE group;       // the group button's frame
    };
    const Case cases[] = {{120, 15, {10, 12}}, {144, 18, {10, 12}}, {192, 24, {10, 12}}, {240, 24, {10, 12}},
                          {96, 12, {10, 12}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.dpi);
      d.close_button.SetDpi(c.dpi);
      d.group_button.SetDpi(c.dpi);
      EXPECT_EQ(ClientSize(d.close_button.m_hWnd).cx, c.close_size);
      EXPECT_EQ(ClientSize(d.close_button.m_hWnd).cy, c.close_size);
      EXPECT_EQ(ClientSize(d.group_button.m_hWnd).cx, c.group.cx);
      EXPECT_EQ(ClientSize(d.group_button.m_hWnd).cy, c.group.cy);
      EXPECT_EQ(TopLeft(d.close_button).x, corner.x);
      EXPECT_EQ(TopLeft(d.close_button).y, corner.y);
    }
    // A strip drawn for the DPI is drawn as it is; a reduced one still shows the dark cross.
    d.close_button.SetDpi(192);
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(CountDifferent(CaptureWindow(d.close_button.m_hWnd), Frame(DecodePng(IDB_CLOSE_BUTTON_200), 3, false, 0)), 0);
    d.close_button.SetDpi(120);
    PumpUntil([] { return false; }, 100);
    const Pixels reduced = CaptureWindow(d.close_button.m_hWnd);
    ASSERT_EQ(reduced.width, 15);
    int dark = 0;
    for (uint32_t pixel : reduced.argb) dark += (pixel & 0xFF) < 0x80;
    EXPECT_GE(dark, 15) << "the cross's strokes";

    // The guide picture: a released picture stays released at a new DPI.
    d.guide_picture.LoadImageStrip();
    d.guide_picture.SetDpi(192);
    EXPECT_EQ(ClientSize(d.guide_picture.m_hWnd).cx, 614);
    d.guide_picture.ReleaseImage();
    d.guide_picture.SetDpi(96);
    EXPECT_EQ(d.guide_picture.GetImage(), nullptr);
  });
}

TEST(ImageControls, TwoFrameStripShowsFrameOneWhilePressed) {
  WithControls([](ControlsDialog& d) {
    d.spare_button.LoadImageStrip(IDB_DOWNLOAD_BUTTON);  // sized 62 x 22 from three frames
    d.spare_button.SetFrameCount(2);                     // now two frames of 93 x 22
    const Pixels frame1 = DecodePng(IDB_DOWNLOAD_BUTTON).Crop(93, 0, 62, 22);

    MoveMouseTo(CentreOf(d.spare_button.m_hWnd));
    ASSERT_TRUE(PumpUntil([&] { return d.spare_button.GetState() == ImageButtonState::Hover; }));
    // Back to normal first, so that the press has a state to change.
    d.spare_button.SendMessageW(WM_MOUSELEAVE);
    ASSERT_EQ(d.spare_button.GetState(), ImageButtonState::Normal);
    LeftButton(true);
    ASSERT_TRUE(PumpUntil([&] { return d.spare_button.GetState() != ImageButtonState::Normal; }));
    EXPECT_EQ(d.spare_button.GetState(), ImageButtonState::Hover);
    EXPECT_EQ(CountDifferent(CaptureWindow(d.spare_button.m_hWnd), frame1), 0);
    LeftButton(false);
    MoveMouseTo(d.EmptySpot());
    PumpUntil([&] { return d.spare_button.GetState() == ImageButtonState::Normal; });
  });
}

TEST(ImageControls, GuidePictureShowsThePanelItsOwnerChose) {
  WithControls([](ControlsDialog& d) {
    d.guide_picture.LoadImageStrip();
    const Pixels strip = DecodePng(IDB_GUIDE_PICTURE);
    ASSERT_EQ(strip.width, 921);
    for (int panel = 0; panel < 3; ++panel) {
      SCOPED_TRACE(panel);
      d.guide_picture.m_panelIndex = panel;
      d.guide_picture.Invalidate();
      EXPECT_EQ(CountDifferent(CaptureWindow(d.guide_picture.m_hWnd), strip.Crop(307 * panel, 0, 307, 184)), 0);
    }
    // Panel 2 is the rightmost 307 pixels.
    d.guide_picture.m_panelIndex = 2;
    EXPECT_EQ(CountDifferent(CaptureWindow(d.guide_picture.m_hWnd), strip.Crop(921 - 307, 0, 307, 184)), 0);
    // Disabled: the last panel, whichever was chosen.
    d.guide_picture.m_panelIndex = 0;
    d.guide_picture.EnableWindow(FALSE);
    EXPECT_EQ(CountDifferent(CaptureWindow(d.guide_picture.m_hWnd), strip.Crop(614, 0, 307, 184)), 0);
    d.guide_picture.EnableWindow(TRUE);
    EXPECT_EQ(CountDifferent(CaptureWindow(d.guide_picture.m_hWnd), strip.Crop(0, 0, 307, 184)), 0);

    // Released: nothing is drawn any more, until the strip is loaded again.
    d.guide_picture.ReleaseImage();
    EXPECT_EQ(d.guide_picture.GetImage(), nullptr);
    // Painted over in one colour first: a redraw that draws nothing leaves that colour.
    RECT client;
    ::GetClientRect(d.guide_picture.m_hWnd, &client);
    HDC dc = ::GetDC(d.guide_picture.m_hWnd);
    HBRUSH brush = ::CreateSolidBrush(kTextColour);
    ::FillRect(dc, &client, brush);
    ::DeleteObject(brush);
    ::ReleaseDC(d.guide_picture.m_hWnd, dc);
    const Pixels blank = CaptureWindow(d.guide_picture.m_hWnd);
    for (uint32_t p : blank.argb) ASSERT_EQ(p & 0xFFFFFF, 0xFF00FFu) << "something was drawn";
    d.guide_picture.LoadImageStrip();
    EXPECT_EQ(CountDifferent(CaptureWindow(d.guide_picture.m_hWnd), strip.Crop(0, 0, 307, 184)), 0);
  });
}

TEST(ImageControls, UnevenFrameCountDropsTheRemainderAtTheEnd) {
  WithControls([](ControlsDialog& d) {
    d.guide_picture.LoadImageStrip();
    d.guide_picture.SetFrameCount(4);  // 921 / 4: frames of 230, one pixel left over
    d.guide_picture.EnableWindow(FALSE);
    const Pixels strip = DecodePng(IDB_GUIDE_PICTURE);
    const Pixels shown = CaptureWindow(d.guide_picture.m_hWnd).Crop(0, 0, 230, 184);
    EXPECT_EQ(CountDifferent(shown, strip.Crop(690, 0, 230, 184)), 0);
    EXPECT_GT(CountDifferent(shown, strip.Crop(691, 0, 230, 184)), 1000);  // not aligned to the end
  });
}

TEST(ImageControls, ButtonTextIsDrawnOverTheFrameInTheParentsColour) {
  WithControls([](ControlsDialog& d) {
    d.download_button.LoadImageStrip(IDB_DOWNLOAD_BUTTON);
    d.download_button.SetWindowTextW(L"去下载");
    MoveMouseTo(d.EmptySpot());
    PumpUntil([&] { return d.download_button.GetState() == ImageButtonState::Normal; });
    const Pixels shown = CaptureWindow(d.download_button.m_hWnd);
    const Pixels frame0 = DecodePng(IDB_DOWNLOAD_BUTTON).Crop(0, 0, 62, 22);
    int text_pixels = 0;
    for (uint32_t p : shown.argb) {
      // kTextColour, or mostly so where the text's edges are smoothed over the frame.
      const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 200 && b > 200 && g < 160) ++text_pixels;
    }
    EXPECT_GT(text_pixels, 10);
    // Around the text the frame shows through: the text has no background.
    const int different = CountDifferent(shown, frame0);
    EXPECT_GT(different, 0);
    EXPECT_LT(different, 62 * 22 / 2);
    EXPECT_EQ(shown.At(2, 2), frame0.At(2, 2));
  });
}

TEST(ImageControls, MissingOrBrokenImageNeitherSizesNorDraws) {
  WithControls([](ControlsDialog& d) {
    // A missing resource leaves the control without an image, as it was.
    d.spare_button.LoadImageStrip(IDB_TEST_MISSING);
    EXPECT_EQ(d.spare_button.GetImage(), nullptr);
    EXPECT_EQ(ClientSize(d.spare_button.m_hWnd).cx, 50);
    EXPECT_EQ(ClientSize(d.spare_button.m_hWnd).cy, 30);
    Pixels shown = CaptureWindow(d.spare_button.m_hWnd);
    for (uint32_t p : shown.argb) ASSERT_EQ(p, shown.argb[0]) << "something was drawn";

    // A resource that is no PNG: the image exists but is empty; no size from it, nothing drawn,
    // and a later load changes nothing.
    d.group_button.LoadImageStrip(IDB_TEST_BROKEN);
    ASSERT_NE(d.group_button.GetImage(), nullptr);
    EXPECT_EQ(d.group_button.GetImage()->GetWidth(), 0u);
    EXPECT_EQ(ClientSize(d.group_button.m_hWnd).cx, 20);
    EXPECT_EQ(ClientSize(d.group_button.m_hWnd).cy, 20);
    shown = CaptureWindow(d.group_button.m_hWnd);
    for (uint32_t p : shown.argb) ASSERT_EQ(p, shown.argb[0]) << "something was drawn";
    MoveMouseTo(CentreOf(d.group_button.m_hWnd));
    EXPECT_TRUE(PumpUntil([&] { return d.group_button.GetState() == ImageButtonState::Hover; }));
    CaptureWindow(d.group_button.m_hWnd);
    MoveMouseTo(d.EmptySpot());
    PumpUntil([&] { return d.group_button.GetState() == ImageButtonState::Normal; });
    d.group_button.LoadImageStrip(IDB_GROUP_BUTTON);
    EXPECT_EQ(d.group_button.GetImage()->GetWidth(), 0u);
    EXPECT_EQ(ClientSize(d.group_button.m_hWnd).cx, 20);

    // The missing image did not stick: a real strip still loads into that control.
    d.spare_button.LoadImageStrip(IDB_DOWNLOAD_BUTTON);
    EXPECT_EQ(ClientSize(d.spare_button.m_hWnd).cx, 62);
  });
}

TEST(LoadPngResource, ReportsMissingResourcesAndKeepsUndecodableOnes) {
  auto* const untouched = reinterpret_cast<Gdiplus::Image*>(uintptr_t{0x1234});
  Gdiplus::Image* image = untouched;
  EXPECT_FALSE(LoadPngResource(IDB_TEST_MISSING, image));
  EXPECT_EQ(image, untouched);

  image = nullptr;
  ASSERT_TRUE(LoadPngResource(IDB_CLOSE_BUTTON | 0x10000, image));  // only the low 16 bits count
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 36u);
  EXPECT_EQ(image->GetHeight(), 12u);

  image = nullptr;
  ASSERT_TRUE(LoadPngResource(IDB_TEST_BROKEN, image));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 0u);
  EXPECT_EQ(image->GetHeight(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The artwork

TEST(Artwork, StripsHaveTheirSizesAreOpaqueOnWhiteAndFramesDiffer) {
  struct Case {
    UINT id;
    int width, height, frames;
    bool stacked;
  };
  const Case cases[] = {
      {IDB_CLOSE_BUTTON, 36, 12, 3, false},   {IDB_GROUP_BUTTON, 30, 12, 3, false},
      {IDB_DOWNLOAD_BUTTON, 186, 22, 3, false}, {IDB_MAIN_BUTTON, 310, 160, 4, true},
      {IDB_GUIDE_PICTURE, 921, 184, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Pixels strip = DecodePng(c.id);
    EXPECT_EQ(strip.width, c.width);
    EXPECT_EQ(strip.height, c.height);
    int transparent = 0;
    for (uint32_t p : strip.argb) transparent += (p >> 24) != 0xFF;
    EXPECT_EQ(transparent, 0);
    for (int i = 0; i < c.frames; ++i) {
      const Pixels frame = Frame(strip, c.frames, c.stacked, i);
      const uint32_t corner = frame.At(0, 0);
      for (int shift = 0; shift <= 16; shift += 8) EXPECT_GE((corner >> shift) & 0xFF, 0xF0u) << "frame " << i;
      for (int j = i + 1; j < c.frames; ++j) {
        EXPECT_GT(CountDifferent(frame, Frame(strip, c.frames, c.stacked, j)), 0) << i << " vs " << j;
      }
    }
  }
}

TEST(Artwork, IconHasItsFiveSizes) {
  HRSRC group = ::FindResourceW(nullptr, MAKEINTRESOURCEW(IDR_MAINFRAME), MAKEINTRESOURCEW(3 + 11));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  auto* directory = static_cast<BYTE*>(::LockResource(::LoadResource(nullptr, group)));
  for (int size : {16, 32, 48, 64, 256}) {
    SCOPED_TRACE(size);
    const int id = ::LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
    HRSRC entry = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(entry, nullptr);
    const auto* header = static_cast<const BITMAPINFOHEADER*>(::LockResource(::LoadResource(nullptr, entry)));
    if (header->biSize == sizeof(BITMAPINFOHEADER)) {
      EXPECT_EQ(header->biWidth, size);
    } else {  // stored as PNG: width in the IHDR chunk
      const auto* png = reinterpret_cast<const BYTE*>(header);
      EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], size);
    }
  }
  HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                               IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  if (icon) ::DestroyIcon(icon);
}

const auto* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new ui_test::GdiplusEnvironment);

}  // namespace
