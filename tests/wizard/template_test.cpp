// The dialog templates as the resource compiler built them: the wizard's control table (ids, classes,
// styles, dialog-unit rectangles, texts, visibility and tab order), its frame, the About box and the
// About menu string, and the log's context menu. The templates are created with a plain dialog procedure, so what is checked is
// the template itself, before the wizard moves anything.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resource.h"

namespace {

INT_PTR CALLBACK PlainDialog(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 511);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[64] = {};
  GetClassNameW(window, buffer, 63);
  return buffer;
}

struct Row {
  int id;
  const wchar_t* cls;
  DWORD style;
  RECT units;  // x, y, width, height in dialog units (as in the template)
  const wchar_t* text;
};

// WS_CHILD | WS_VISIBLE etc. spelled out, so that a changed style shows as a changed number.
const Row kWizardRows[] = {
    {IDC_MAIN_BUTTON, L"Button", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, {11, 243, 174, 29}, L"下一步"},
    {IDC_TITLE, L"Static", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, {7, 7, 104, 12}, L""},
    {IDC_CLOSE_BUTTON, L"Button", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, {179, 11, 13, 9}, L""},
    {IDC_GUIDE_PICTURE, L"Static", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, {7, 16, 166, 106}, L""},
    {IDC_DOWNLOAD_BUTTON, L"Button", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, {132, 155, 50, 14}, L"去下载"},
    {IDC_GUIDE_BUTTON, L"Button", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, {133, 222, 50, 14}, L"查看引导"},
    {IDC_GROUP_BUTTON, L"Button", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, {165, 7, 9, 10}, L""},
    {IDC_MARKET_LINK, L"Static", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER | SS_NOTIFY, {36, 221, 34, 8},
     L"下载豌豆荚"},
    {IDC_GUIDE_LINK, L"Static", WS_CHILD | WS_GROUP | SS_CENTER | SS_NOTIFY, {74, 225, 38, 8}, L"查看引导"},
    {IDC_NOTE, L"Static", WS_CHILD | WS_GROUP | SS_LEFT, {7, 181, 178, 33},
     L"注：如是新版本小米系统，请打开“USB测试”、“USB安装”、“USB调试（安全设置）”"},
    {IDC_MAIN_TEXT, L"Static", WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, {7, 26, 178, 127}, L""},
    {IDC_PACKAGE_EDIT, L"Edit", WS_CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, {65, 201, 95, 14}, L""},
    {IDC_PACKAGE_LABEL, L"Static", WS_CHILD | WS_GROUP | SS_LEFT, {11, 203, 51, 13}, L"Tarvo助手包名"},
};

// The system converts a template's position and size separately, each rounded on its own.
RECT UnitsToPixels(HWND dialog, RECT units) {
  RECT r = units;
  MapDialogRect(dialog, &r);
  return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

RECT RectInParent(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::vector<HWND> ChildrenInOrder(HWND dialog) {
  std::vector<HWND> children;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  return children;
}

class Template : public ::testing::Test {
 protected:
  HWND Create(int id) {
    window_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, PlainDialog, 0);
    return window_;
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(Template, WizardControlsInTabOrderWithStylesRectanglesAndTexts) {
  HWND dialog = Create(IDD_TARVOTOOL_DIALOG);
  ASSERT_NE(dialog, nullptr);
  std::vector<HWND> children = ChildrenInOrder(dialog);
  ASSERT_EQ(children.size(), sizeof kWizardRows / sizeof kWizardRows[0]);
  for (size_t i = 0; i < children.size(); ++i) {
    const Row& row = kWizardRows[i];
    HWND c = children[i];
    SCOPED_TRACE("control " + std::to_string(row.id));
    EXPECT_EQ(GetDlgCtrlID(c), row.id);
    EXPECT_EQ(ClassOf(c), row.cls);
    DWORD style = static_cast<DWORD>(GetWindowLongW(c, GWL_STYLE));
    // An edit box's border is drawn as a sunken client edge: the system trades the one for the other.
    if (row.id == IDC_PACKAGE_EDIT && (GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)) style |= WS_BORDER;
    EXPECT_EQ(style, row.style);
    EXPECT_EQ(TextOf(c), row.text);
    const RECT want = UnitsToPixels(dialog, row.units);
    const RECT got = RectInParent(c);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
}

TEST_F(Template, WizardFrameIsACaptionlessWhiteFreePopupWithItsOwnTaskbarButton) {
  HWND dialog = Create(IDD_TARVOTOOL_DIALOG);
  ASSERT_NE(dialog, nullptr);
  const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
  EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU), WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU);
  EXPECT_EQ(style & WS_DLGFRAME, 0u) << "no caption bar";
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
  EXPECT_EQ(style & (DS_SETFONT | DS_FIXEDSYS), static_cast<DWORD>(DS_SETFONT | DS_FIXEDSYS)) << "shell font";
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(TextOf(dialog), L"");
  RECT client;
  GetClientRect(dialog, &client);
  const RECT want = UnitsToPixels(dialog, {0, 0, 199, 309});
  EXPECT_EQ(client.right, want.right);
  EXPECT_EQ(client.bottom, want.bottom);
}

TEST_F(Template, AboutBoxAndItsMenuString) {
  HWND about = Create(IDD_ABOUTBOX);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(TextOf(about), L"关于 ");
  const DWORD style = static_cast<DWORD>(GetWindowLongW(about, GWL_STYLE));
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_POPUP));
  RECT client;
  GetClientRect(about, &client);
  const RECT want = UnitsToPixels(about, {0, 0, 170, 62});
  EXPECT_EQ(client.right, want.right);
  EXPECT_EQ(client.bottom, want.bottom);
  HWND ok = GetDlgItem(about, IDOK);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(TextOf(ok), L"确定");
  EXPECT_EQ(GetWindowLongW(ok, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);

  wchar_t menu_text[128] = {};
  EXPECT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, menu_text, 127), 0);
  EXPECT_STREQ(menu_text, L"关于 TarvoTool(&A)...");
}

// The log's context menu: one pop-up with the one entry that copies the log.
TEST_F(Template, LogMenu) {
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_LOG_MENU));
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 1);
  wchar_t text[64] = {};
  GetMenuStringW(popup, 0, text, 63, MF_BYPOSITION);
  EXPECT_STREQ(text, L"复制日志");
  EXPECT_EQ(GetMenuItemID(popup, 0), static_cast<UINT>(ID_COPY_LOG));
  DestroyMenu(menu);
}

}  // namespace
