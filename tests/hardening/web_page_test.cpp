// The web links open through the desktop shell, so that the browser runs with the user's normal
// rights rather than the program's elevated ones. A URL scheme of the test stands in for the
// browser: its handler records the address and which process started it, which must be the desktop
// shell (explorer.exe), not this program. (Wine has no elevation, so the rights themselves cannot
// be seen here.) Where the shell does not take a link, the address is shown for copying.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <thread>

#include "product_name.h"
#include "web_page.h"
#include "e2e_support.h"
#include "wine_test_support.h"

namespace {

const wchar_t kSchemeKey[] = L"Software\\Classes\\tarvo-link-test";

// The test's URL scheme, handled by link_recorder.exe, while the object lives.
class RecordingScheme {
 public:
  explicit RecordingScheme(const std::string& log) {
    const std::string recorder = ProgramFolder() + "link_recorder.exe";
    const std::string command = "\"" + recorder + "\" \"" + log + "\" \"%1\"";
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSchemeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key == nullptr) return;
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
    key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kSchemeKey) + L"\\shell\\open\\command").c_str(), 0, nullptr,
                    0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key == nullptr) return;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>(command.size() + 1));
    RegCloseKey(key);
    ready_ = true;
  }
  ~RecordingScheme() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSchemeKey); }
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

std::wstring ImageNameOf(DWORD process) {
  std::wstring name;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == process) name = entry.szExeFile;
  }
  CloseHandle(snapshot);
  for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
  return name;
}

// The handler's record of the one opening: the process that started it and the address.
bool ReadOpening(const std::string& log, DWORD& parent, std::string& address) {
  std::string opened;
  if (!ReadWholeFile(log, opened) || opened.find('\n') == std::string::npos) return false;
  parent = std::stoul(opened);
  address = opened.substr(opened.find(' ') + 1);
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  return true;
}

TEST(WebPage, OpenedThroughTheDesktopShellWithItsAddress) {
  const std::string folder = MakeScratchFolder("tarvo-weblink");
  // A window of this program keeps Wine's desktop shell up; one that is just starting, or still
  // ending after an earlier program, refuses the request (and opens nothing): it is asked again.
  // The test runs in a Wine session of its own (see its registration), whose shell comes up fresh.
  StatusWindow window;
  {
    RecordingScheme scheme(folder + "shell.log");
    ASSERT_TRUE(scheme.ready());
    ASSERT_TRUE(WaitUntil(120000, [] { return OpenThroughDesktopShell(L"tarvo-link-test://tarvo.example/noroot/guide"); }))
        << "the desktop shell did not take the request";
    DWORD parent = 0;
    std::string address;
    ASSERT_TRUE(WaitUntil(60000, [&] { return ReadOpening(folder + "shell.log", parent, address); }))
        << "the page was not opened";
    EXPECT_EQ(address, "tarvo-link-test://tarvo.example/noroot/guide") << "opened once, with its address";
    EXPECT_NE(parent, GetCurrentProcessId()) << "opened by this program, with its rights";
    EXPECT_EQ(ImageNameOf(parent), L"explorer.exe");
  }
  {
    RecordingScheme scheme(folder + "page.log");
    OpenWebPage(L"tarvo-link-test://tarvo.example/noroot/download");
    DWORD parent = 0;
    std::string address;
    ASSERT_TRUE(WaitUntil(60000, [&] { return ReadOpening(folder + "page.log", parent, address); }));
    EXPECT_EQ(address, "tarvo-link-test://tarvo.example/noroot/download");
    EXPECT_EQ(ImageNameOf(parent), L"explorer.exe") << "the page was not opened by the desktop shell";
  }
  RemoveTreeOnceFree(folder);
}

BOOL CALLBACK TakeDialog(HWND window, LPARAM result) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

// The visible dialog of a thread, or null.
HWND MessageOfThread(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(thread, &TakeDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// What the user gets when the shell does not take a link: a message whose read-only box holds the
// address, selected, so that a copy gives the address whole; closing it returns.
TEST(WebPage, AddressShownForCopyingWhereTheShellDoesNotTakeIt) {
  const wchar_t kAddress[] = L"https://tarvo.example/noroot/guide?from=tool&page=3";
  struct Seen {
    bool shown = false;
    std::wstring caption, text, copied;
    LONG style = 0;
    DWORD selectionStart = 1, selectionEnd = 0;
  } seen;
  const DWORD uiThread = GetCurrentThreadId();
  std::thread user([&] {
    HWND message = nullptr;
    seen.shown = WaitUntil(60000, [&] { return (message = MessageOfThread(uiThread)) != nullptr; });
    if (!seen.shown) return;
    wchar_t caption[64] = {};
    GetWindowTextW(message, caption, 64);
    seen.caption = caption;
    HWND box = FindWindowExW(message, nullptr, L"Edit", nullptr);
    if (box != nullptr) {
      wchar_t text[256] = {};
      GetWindowTextW(box, text, 256);
      seen.text = text;
      seen.style = GetWindowLongW(box, GWL_STYLE);
      SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&seen.selectionStart),
                   reinterpret_cast<LPARAM>(&seen.selectionEnd));
      SendMessageW(box, WM_COPY, 0, 0);
      seen.copied = ClipboardText();
    }
    PostMessageW(message, WM_COMMAND, IDOK, 0);
  });
  ShowWebAddress(nullptr, kAddress);
  user.join();
  ASSERT_TRUE(seen.shown) << "no message was shown";
  EXPECT_NE(seen.caption, kWindowTitle) << "a second start would take the message for the wizard";
  EXPECT_EQ(seen.text, kAddress);
  EXPECT_TRUE(seen.style & ES_READONLY);
  EXPECT_EQ(seen.selectionStart, 0u);
  EXPECT_EQ(seen.selectionEnd, std::wstring(kAddress).size()) << "the address is not selected whole";
  EXPECT_EQ(seen.copied, kAddress);
}

}  // namespace
