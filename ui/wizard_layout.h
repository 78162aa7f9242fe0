// Where the wizard puts its window and controls, in pixels at 96 DPI (client coordinates; the window
// entry is the whole window's size). The dialog multiplies every value by its DPI / 96 and rounds;
// the UI tests read this file too, so the layout is written down once.
//
// Each entry stays on one line, in the form `inline constexpr LayoutRect kName{x, y, width, height};`
// or `inline constexpr int kName = value;`.
#pragma once

struct LayoutRect {
  int x;
  int y;
  int width;
  int height;
};

namespace wizard_layout {

inline constexpr LayoutRect kWindow{100, 100, 350, 497};
// The title label is as wide as the space before the group button: its template width would cut
// off the version at the end of the title.
inline constexpr LayoutRect kTitleLabel{10, 10, 280, 21};
// The image controls take the size of one frame of their strip at the window's scale.
inline constexpr LayoutRect kMainButton{21, 430, 310, 40};
inline constexpr LayoutRect kCloseButton{326, 12, 12, 12};
inline constexpr LayoutRect kGroupButton{300, 12, 10, 12};
inline constexpr LayoutRect kGuidePicture{21, 50, 307, 184};
inline constexpr LayoutRect kDownloadButton{270, 270, 62, 22};
inline constexpr LayoutRect kMarketLink{125, 395, 100, 20};
inline constexpr LayoutRect kGuideLink{125, 395, 100, 20};
// The main text and the note move with the pages. On the guide pages they reach the main button's
// right edge, and the note has room for three lines: the page 1 texts measure right at the end of
// 300 pixels (the main text on one line, the note on two).
inline constexpr LayoutRect kGuideText{21, 270, 310, 150};
inline constexpr LayoutRect kGuideNote{21, 300, 310, 60};
inline constexpr LayoutRect kConfirmationText{100, 220, 200, 50};
inline constexpr LayoutRect kConfirmationNote{40, 260, 280, 50};
inline constexpr LayoutRect kLogText{21, 50, 300, 350};
inline constexpr LayoutRect kSuccessNote{21, 430, 300, 50};
// The cell height of both fonts.
inline constexpr int kFontCellHeight = 20;

}  // namespace wizard_layout
