// UI automation driver for TarvoTool.exe: a console program that runs beside the real wizard in the
// same Wine session and works it from outside, as a user would. It reads one command per line on
// standard input and answers each with one line of JSON on standard output (non-ASCII characters as
// \u escapes), so that a test script can hold a conversation with it.
//
// Commands (numbers are decimal; times in milliseconds; coordinates are screen pixels unless said):
//   start <path> [args...]   start a program; answers its process id (the handle is kept)
//   wait_exit <pid> <ms>     wait for a started process: ended, exit code, time waited
//   run <path> [args...]     run a program to its end (at most 60 s); answers its exit code
//   find <ms>                wait for the wizard window (by its title); it becomes the target
//   window                   the target's rectangle, client size, title, style, visibility, ...
//   controls                 every child control in tab order: id, class, text, style, rect, ...
//   windows <pid>            the visible top-level windows of a process
//   click <id>               a click on control <id> (posted BM_CLICK; statics get a posted mouse click)
//   dialog <ms>              wait for a modal box owned by the target: caption, text, buttons
//   answer <id>              press button <id> of that box
//   status <code> null       send WM_ACTIVATION_STATUS with a null text, as a worker would on failure
//   syscommand <cmd>         post WM_SYSCOMMAND to the target
//   sysmenu                  the items of the target's system menu
//   show <sw>                ShowWindow(target, sw) from outside
//   key <vk> [alt|ctrl]      keyboard input through SendInput to the foreground window, with Alt or
//                            Ctrl held
//   rclick <x> <y>           a right-button click with SendInput at a screen point
//   lclick <x> <y>           a left-button click with SendInput at a screen point
//   menu <ms>                wait for a pop-up menu on screen: its rectangle and its items' texts
//   clipboard                the clipboard's Unicode text (null when it holds none)
//   clear_clipboard          empty the clipboard
//   postkey <vk>             a key press posted to the target's focused control
//   focus                    the target thread's focus and active windows
//   hittest <x> <y>          the window under a point and its WM_NCHITTEST answer
//   drag <x0> <y0> <x1> <y1> a left-button drag with SendInput; answers the new window rectangle
//   cursor <x> <y>           move the mouse pointer
//   foreground               the foreground window
//   activate                 bring the target to the foreground, as a click on it would
//   kill_tree <pid>          end a process and every process it started, and theirs (by parent id)
//   measure <id> <cell> <weight>
//                            the rectangle control <id>'s text needs (DrawTextW with DT_CALCRECT and
//                            the flags the control draws with), in the control's own font, or in the
//                            wizard's face at that cell height and weight when its font cannot be read
//                            from here; the text's width on one line; each paragraph's top, width and
//                            height; and the control's client size
//   dpichange <dpi> <x> <y> <w> <h>
//                            send WM_DPICHANGED to the target with that DPI and suggested rectangle
//   logpixels <desktop> <profile>
//                            set the screen DPI that programs started from now on take (the user's
//                            and the hardware profile's LogPixels; -1 removes the value); answers the
//                            values before, -1 where there was none
//   quit
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "product_name.h"

#include "../common/json_text.h"
#include "../common/quiet_process.h"

namespace {

const UINT kActivationStatus = WM_USER + 1;

HWND g_target = nullptr;
std::map<DWORD, HANDLE> g_processes;  // processes started with "start", by id
HWND g_box = nullptr;                  // the last modal box found with "dialog"

// ---- JSON output -------------------------------------------------------------------------------


std::string Bool(bool value) { return value ? "true" : "false"; }
std::string Num(long long value) { return std::to_string(value); }
std::string Handle(HWND window) { return Num(static_cast<long long>(reinterpret_cast<uintptr_t>(window))); }

std::string Rect(const RECT& r) {
  return "[" + Num(r.left) + "," + Num(r.top) + "," + Num(r.right - r.left) + "," + Num(r.bottom - r.top) + "]";
}

class Json {
 public:
  Json& Add(const std::string& key, const std::string& raw) {
    body_ += (body_.empty() ? "" : ",") + ("\"" + key + "\":") + raw;
    return *this;
  }
  std::string Str() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

void Reply(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Fail(const std::string& why) { Reply(Json().Add("ok", "false").Add("error", JsonString(std::wstring(why.begin(), why.end()))).Str()); }

// ---- Window helpers ----------------------------------------------------------------------------

std::wstring TextOf(HWND window) {
  // WM_GETTEXT across processes is marshalled by the system; a timeout keeps a stuck target from
  // stopping the driver.
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return L"";
  std::vector<wchar_t> buffer(length + 2);
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                      2000, &copied);
  return std::wstring(buffer.data(), copied);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 255);
  return name;
}

RECT ClientRectIn(HWND child, HWND parent) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Describe(HWND child, HWND parent) {
  return Json()
      .Add("id", Num(GetDlgCtrlID(child)))
      .Add("hwnd", Handle(child))
      .Add("class", JsonString(ClassOf(child)))
      .Add("text", JsonString(TextOf(child)))
      .Add("visible", Bool(IsWindowVisible(child)))
      .Add("enabled", Bool(IsWindowEnabled(child)))
      .Add("style", Num(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE))))
      .Add("exstyle", Num(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE))))
      .Add("rect", Rect(ClientRectIn(child, parent)))
      .Str();
}

std::string Children(HWND parent) {
  std::string list = "[";
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (list.size() > 1) list += ",";
    list += Describe(child, parent);
  }
  return list + "]";
}

bool Alive(HWND window) { return window && IsWindow(window); }

// Visible top-level windows of a process, other than the one given.
struct WindowSearch {
  DWORD pid;
  HWND except;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner_pid = 0;
  GetWindowThreadProcessId(window, &owner_pid);
  if (owner_pid == search->pid && window != search->except && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

std::vector<HWND> TopWindows(DWORD pid, HWND except) {
  WindowSearch search{pid, except, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void Click(HWND control) {
  wchar_t name[64] = {};
  GetClassNameW(control, name, 63);
  if (lstrcmpiW(name, L"Static") == 0) {
    // A static with click notification reports the click on the button press.
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
  } else {
    PostMessageW(control, BM_CLICK, 0, 0);
  }
}

void SendKeys(const std::vector<INPUT>& inputs) {
  std::vector<INPUT> copy = inputs;
  SendInput(static_cast<UINT>(copy.size()), copy.data(), sizeof(INPUT));
}

INPUT Key(WORD vk, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

INPUT Mouse(DWORD flags, int x = 0, int y = 0) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    input.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
    input.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
  }
  return input;
}

// ---- Commands ----------------------------------------------------------------------------------

std::wstring Widen(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
  return out;
}

// Starts a program whose standard handles go to NUL: the driver's own output is the conversation
// with the test script, and nothing else may write into it.
bool Launch(const std::string& rest, PROCESS_INFORMATION& info) {
  const bool started = StartQuietProcess(Widen(rest), info);
  const DWORD error = GetLastError();
  if (!started) {
    Fail("CreateProcess failed: " + std::to_string(error));
    return false;
  }
  CloseHandle(info.hThread);
  return true;
}

void CmdStart(const std::string& rest) {
  PROCESS_INFORMATION info = {};
  if (!Launch(rest, info)) return;
  g_processes[info.dwProcessId] = info.hProcess;
  Reply(Json().Add("ok", "true").Add("pid", Num(info.dwProcessId)).Str());
}

void CmdRun(const std::string& rest) {
  PROCESS_INFORMATION info = {};
  if (!Launch(rest, info)) return;
  const bool ended = WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  Reply(Json().Add("ok", Bool(ended && code == 0)).Add("exit_code", Num(code)).Str());
}

void CmdWaitExit(DWORD pid, DWORD ms) {
  auto it = g_processes.find(pid);
  HANDLE process = it != g_processes.end() ? it->second : OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) {
    Reply(Json().Add("ok", "true").Add("ended", "true").Add("exit_code", "null").Add("ms", "0").Str());
    return;
  }
  DWORD begin = GetTickCount();
  DWORD result = WaitForSingleObject(process, ms);
  DWORD waited = GetTickCount() - begin;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  Reply(Json()
            .Add("ok", "true")
            .Add("ended", Bool(result == WAIT_OBJECT_0))
            .Add("exit_code", Num(static_cast<long long>(code)))
            .Add("ms", Num(waited))
            .Str());
}

void CmdFind(DWORD ms) {
  DWORD begin = GetTickCount();
  for (;;) {
    HWND window = FindWindowW(nullptr, kWindowTitle);
    if (window && IsWindowVisible(window)) {
      g_target = window;
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      Reply(Json().Add("ok", "true").Add("hwnd", Handle(window)).Add("pid", Num(pid)).Add("ms", Num(GetTickCount() - begin)).Str());
      return;
    }
    if (GetTickCount() - begin > ms) break;
    Sleep(20);
  }
  Fail("no window titled with the wizard's title");
}

void CmdWindow() {
  if (!Alive(g_target)) return Fail("no target window");
  RECT window, client, work;
  GetWindowRect(g_target, &window);
  GetClientRect(g_target, &client);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  DWORD pid = 0;
  GetWindowThreadProcessId(g_target, &pid);
  Reply(Json()
            .Add("ok", "true")
            .Add("rect", Rect(window))
            .Add("client", Rect(client))
            .Add("title", JsonString(TextOf(g_target)))
            .Add("class", JsonString(ClassOf(g_target)))
            .Add("visible", Bool(IsWindowVisible(g_target)))
            .Add("iconic", Bool(IsIconic(g_target)))
            .Add("style", Num(static_cast<DWORD>(GetWindowLongW(g_target, GWL_STYLE))))
            .Add("exstyle", Num(static_cast<DWORD>(GetWindowLongW(g_target, GWL_EXSTYLE))))
            .Add("foreground", Bool(GetForegroundWindow() == g_target))
            .Add("screen", "[" + Num(GetSystemMetrics(SM_CXSCREEN)) + "," + Num(GetSystemMetrics(SM_CYSCREEN)) + "]")
            .Add("workarea", Rect(work))
            .Add("pid", Num(pid))
            .Str());
}

void CmdWindows(DWORD pid) {
  std::string list = "[";
  for (HWND window : TopWindows(pid, nullptr)) {
    if (list.size() > 1) list += ",";
    RECT r;
    GetWindowRect(window, &r);
    list += Json().Add("hwnd", Handle(window)).Add("title", JsonString(TextOf(window))).Add("class", JsonString(ClassOf(window))).Add("rect", Rect(r)).Str();
  }
  Reply(Json().Add("ok", "true").Add("windows", list + "]").Str());
}

void CmdDialog(DWORD ms) {
  if (!Alive(g_target)) return Fail("no target window");
  DWORD pid = 0;
  GetWindowThreadProcessId(g_target, &pid);
  DWORD begin = GetTickCount();
  for (;;) {
    for (HWND window : TopWindows(pid, g_target)) {
      if (GetWindow(window, GW_OWNER) != g_target) continue;
      g_box = window;
      RECT r;
      GetWindowRect(window, &r);
      // A message box shows its message in the static 0xFFFF.
      HWND message = GetDlgItem(window, 0xFFFF);
      Reply(Json()
                .Add("ok", "true")
                .Add("hwnd", Handle(window))
                .Add("caption", JsonString(TextOf(window)))
                .Add("text", JsonString(message ? TextOf(message) : L""))
                .Add("style", Num(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE))))
                .Add("rect", Rect(r))
                .Add("target_enabled", Bool(IsWindowEnabled(g_target)))
                .Add("controls", Children(window))
                .Str());
      return;
    }
    if (GetTickCount() - begin > ms) break;
    Sleep(20);
  }
  Fail("no box owned by the wizard");
}

void CmdAnswer(int id) {
  if (!Alive(g_box)) return Fail("no box");
  HWND button = GetDlgItem(g_box, id);
  if (!button) return Fail("the box has no such button");
  PostMessageW(button, BM_CLICK, 0, 0);
  Reply(Json().Add("ok", "true").Str());
}

void CmdSysmenu() {
  if (!Alive(g_target)) return Fail("no target window");
  HMENU menu = GetSystemMenu(g_target, FALSE);
  if (!menu) return Fail("no system menu");
  std::string list = "[";
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    item.dwTypeData = text;
    item.cch = 255;
    if (!GetMenuItemInfoW(menu, i, TRUE, &item)) continue;
    if (list.size() > 1) list += ",";
    list += Json()
                .Add("id", Num(item.wID))
                .Add("separator", Bool(item.fType & MFT_SEPARATOR))
                .Add("text", JsonString(text))
                .Str();
  }
  Reply(Json().Add("ok", "true").Add("count", Num(count)).Add("items", list + "]").Str());
}

void CmdFocus() {
  if (!Alive(g_target)) return Fail("no target window");
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  DWORD thread = GetWindowThreadProcessId(g_target, nullptr);
  GetGUIThreadInfo(thread, &info);
  Reply(Json()
            .Add("ok", "true")
            .Add("focus", Handle(info.hwndFocus))
            .Add("focus_id", Num(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0))
            .Add("active", Handle(info.hwndActive))
            .Add("foreground", Handle(GetForegroundWindow()))
            .Add("target", Handle(g_target))
            .Str());
}

void CmdPostKey(WORD vk) {
  if (!Alive(g_target)) return Fail("no target window");
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(g_target, nullptr), &info);
  HWND to = info.hwndFocus ? info.hwndFocus : g_target;
  UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  PostMessageW(to, WM_KEYDOWN, vk, 1 | (scan << 16));
  PostMessageW(to, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
  Reply(Json().Add("ok", "true").Add("to", Handle(to)).Add("to_id", Num(GetDlgCtrlID(to))).Str());
}

void CmdKey(WORD vk, WORD modifier) {
  std::vector<INPUT> keys;
  if (modifier) keys.push_back(Key(modifier, false));
  keys.push_back(Key(vk, false));
  keys.push_back(Key(vk, true));
  if (modifier) keys.push_back(Key(modifier, true));
  SendKeys(keys);
  Reply(Json().Add("ok", "true").Str());
}

void CmdClickAt(int x, int y, bool right) {
  SetCursorPos(x, y);
  SendKeys({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y)});
  Sleep(50);
  SendKeys({Mouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN)});
  Sleep(50);
  SendKeys({Mouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP)});
  Reply(Json().Add("ok", "true").Str());
}

// The system's pop-up menu window class.
const wchar_t kMenuClass[] = L"#32768";

void CmdMenu(DWORD ms) {
  const DWORD begin = GetTickCount();
  for (;;) {
    HWND menu = FindWindowW(kMenuClass, nullptr);
    if (menu && IsWindowVisible(menu)) {
      RECT r = {};
      GetWindowRect(menu, &r);
      // The items, where the menu's handle can be read from this process.
      std::string list = "[";
      HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
      const int count = items ? GetMenuItemCount(items) : -1;
      for (int i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        GetMenuStringW(items, static_cast<UINT>(i), text, 255, MF_BYPOSITION);
        if (list.size() > 1) list += ",";
        list += Json().Add("id", Num(GetMenuItemID(items, i))).Add("text", JsonString(text)).Str();
      }
      Reply(Json().Add("ok", "true").Add("rect", Rect(r)).Add("count", Num(count)).Add("items", list + "]").Str());
      return;
    }
    if (GetTickCount() - begin >= ms) return Fail("no pop-up menu");
    Sleep(20);
  }
}

void CmdClipboard() {
  if (!OpenClipboard(nullptr)) return Fail("the clipboard cannot be opened");
  std::string text = "null";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = JsonString(chars);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  Reply(Json().Add("ok", "true").Add("text", text).Str());
}

void CmdClearClipboard() {
  if (!OpenClipboard(nullptr)) return Fail("the clipboard cannot be opened");
  EmptyClipboard();
  CloseClipboard();
  Reply(Json().Add("ok", "true").Str());
}

void CmdHitTest(int x, int y) {
  POINT point = {x, y};
  HWND under = WindowFromPoint(point);
  DWORD_PTR answer = 0;
  if (under) SendMessageTimeoutW(under, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &answer);
  Reply(Json()
            .Add("ok", "true")
            .Add("hwnd", Handle(under))
            .Add("id", Num(under && under != g_target ? GetDlgCtrlID(under) : 0))
            .Add("is_target", Bool(under == g_target))
            .Add("hit", Num(static_cast<long long>(static_cast<LRESULT>(answer))))
            .Str());
}

void CmdDrag(int x0, int y0, int x1, int y1) {
  SetCursorPos(x0, y0);
  Sleep(50);
  SendKeys({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x0, y0)});
  Sleep(50);
  SendKeys({Mouse(MOUSEEVENTF_LEFTDOWN)});
  Sleep(100);
  const int steps = 10;
  for (int i = 1; i <= steps; ++i) {
    SendKeys({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)});
    Sleep(30);
  }
  Sleep(100);
  SendKeys({Mouse(MOUSEEVENTF_LEFTUP)});
  Sleep(200);
  RECT r = {};
  if (Alive(g_target)) GetWindowRect(g_target, &r);
  Reply(Json().Add("ok", "true").Add("rect", Rect(r)).Str());
}

// When a process was created, as a number that orders creations; 0 when it cannot be asked.
ULONGLONG CreationTime(DWORD pid) {
  auto it = g_processes.find(pid);
  HANDLE process = it != g_processes.end() ? it->second : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return 0;
  FILETIME created, exited, kernel, user;
  ULONGLONG when = 0;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    when = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  }
  if (it == g_processes.end()) CloseHandle(process);
  return when;
}

// Wine's own service processes (started by whichever program of the prefix needed them first, and
// so recorded as its children) serve every later program: they are never part of a test's tree.
// Ended, they would be started again by the next program and keep its standard error open.
bool IsWineService(const wchar_t* exe) {
  for (const wchar_t* name : {L"services.exe", L"winedevice.exe", L"plugplay.exe", L"svchost.exe", L"rpcss.exe",
                              L"explorer.exe"}) {
    if (_wcsicmp(exe, name) == 0) return true;
  }
  return false;
}

// Ends a process and its descendants. Parent ids survive the parent's end in the snapshot, so the
// children of a process that has already ended are found as well. Process ids are reused, so a
// process created before the root is not its descendant, whatever parent id it records.
void CmdKillTree(DWORD root) {
  std::vector<DWORD> doomed = {root};
  const ULONGLONG root_created = CreationTime(root);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (IsWineService(entry.szExeFile)) continue;
      if (entry.th32ProcessID != root && CreationTime(entry.th32ProcessID) < root_created) continue;
      all.push_back(entry);
    }
    CloseHandle(snapshot);
    for (size_t i = 0; i < doomed.size(); ++i) {
      for (const PROCESSENTRY32W& p : all) {
        if (p.th32ParentProcessID == doomed[i] && p.th32ProcessID != doomed[i]) doomed.push_back(p.th32ProcessID);
      }
    }
  }
  int ended = 0;
  for (DWORD pid : doomed) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) continue;
    if (TerminateProcess(process, 1)) ++ended;
    WaitForSingleObject(process, 2000);
    CloseHandle(process);
  }
  Reply(Json().Add("ok", "true").Add("ended", Num(ended)).Str());
}

// DrawTextW flags a control draws its text with: a static by its alignment, word-wrapped; an
// owner-drawn image button centred on one line.
UINT TextFlags(HWND control) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
  if (ClassOf(control) == L"Button") return DT_SINGLELINE | DT_CENTER | DT_VCENTER;
  const DWORD type = style & SS_TYPEMASK;
  UINT flags = DT_WORDBREAK | DT_EXPANDTABS;
  if (type == SS_CENTER) flags |= DT_CENTER;
  if (type == SS_RIGHT) flags |= DT_RIGHT;
  if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
  return flags;
}

void CmdMeasure(int id, int cell, int weight) {
  if (!Alive(g_target)) return Fail("no target window");
  HWND control = GetDlgItem(g_target, id);
  if (!control) return Fail("no such control");
  // Font handles belong to the process that made them; where this process cannot read the
  // control's font, it makes the same one from what the wizard makes it from.
  LOGFONTW font = {};
  HFONT own = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  const bool read = own && GetObjectW(own, sizeof font, &font) == sizeof font;
  if (!read) {
    font = LOGFONTW{};
    font.lfHeight = cell;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(font.lfFaceName, L"\u5fae\u8f6f\u96c5\u9ed1", LF_FACESIZE);
  }
  HFONT made = CreateFontIndirectW(&font);
  RECT client;
  GetClientRect(control, &client);
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, made);
  const std::wstring text = TextOf(control);
  RECT need = {0, 0, client.right, 0};
  const UINT flags = TextFlags(control);
  DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | (flags & ~(DT_VCENTER | DT_CENTER | DT_RIGHT)));
  RECT line = {0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), -1, &line, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  // Each paragraph (text between line breaks) on its own, top to bottom: its top, width and height,
  // so that a short line beside another control is not taken for the width of the longest one.
  std::string paragraphs = "[";
  if (!(flags & DT_SINGLELINE)) {
    int top = 0;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(L'\n', start);
      if (end == std::wstring::npos) end = text.size();
      std::wstring part = text.substr(start, end - start);
      if (!part.empty() && part.back() == L'\r') part.pop_back();
      RECT r = {0, 0, client.right, 0};
      int height = static_cast<int>(metrics.tmHeight);
      if (!part.empty()) {
        DrawTextW(dc, part.c_str(), -1, &r, DT_CALCRECT | (flags & ~(DT_VCENTER | DT_CENTER | DT_RIGHT)));
        height = r.bottom - r.top;
      }
      if (end == text.size() && part.empty()) break;  // a final line break starts no line of its own
      if (paragraphs.size() > 1) paragraphs += ",";
      paragraphs += "[" + Num(top) + "," + Num(part.empty() ? 0 : r.right - r.left) + "," + Num(height) + "]";
      top += height;
      start = end + 1;
    }
  }
  paragraphs += "]";
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  DeleteObject(made);
  Reply(Json()
            .Add("ok", "true")
            .Add("own_font", Bool(read))
            .Add("flags", Num(flags))
            .Add("need", "[" + Num(need.right - need.left) + "," + Num(need.bottom - need.top) + "]")
            .Add("client", "[" + Num(client.right) + "," + Num(client.bottom) + "]")
            .Add("one_line", Num(line.right - line.left))
            .Add("paragraphs", paragraphs)
            .Add("cell", Num(metrics.tmHeight))
            .Add("ascent", Num(metrics.tmAscent))
            .Str());
}

// WM_DPICHANGED carries a pointer to the suggested rectangle, which the system does not carry
// across processes: the rectangle is written into the target's own memory.
void CmdDpiChange(int dpi, int x, int y, int w, int h) {
  if (!Alive(g_target)) return Fail("no target window");
  DWORD pid = 0;
  GetWindowThreadProcessId(g_target, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return Fail("cannot open the target process");
  const RECT suggested = {x, y, x + w, y + h};
  void* remote = VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  SIZE_T written = 0;
  if (!remote || !WriteProcessMemory(process, remote, &suggested, sizeof suggested, &written)) {
    CloseHandle(process);
    return Fail("cannot write the rectangle into the target");
  }
  DWORD_PTR result = 0;
  const BOOL sent = SendMessageTimeoutW(g_target, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                                        reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000, &result);
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  Reply(Json().Add("ok", Bool(sent)).Str());
}

// A DWORD value of the registry: set to `value`, or removed for -1. Answers the value before, or -1.
long long SwapRegistryDword(HKEY root, const wchar_t* key, const wchar_t* name, long long value) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS) {
    return -2;
  }
  DWORD before = 0, size = sizeof before, type = 0;
  const bool had = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(&before), &size) ==
                       ERROR_SUCCESS && type == REG_DWORD;
  if (value < 0) {
    RegDeleteValueW(opened, name);
  } else {
    const DWORD data = static_cast<DWORD>(value);
    RegSetValueExW(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  }
  RegCloseKey(opened);
  return had ? static_cast<long long>(before) : -1;
}

void Dispatch(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb.empty()) return;
  if (verb == "start") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    CmdStart(rest);
  } else if (verb == "run") {
    std::string rest;
    std::getline(in >> std::ws, rest);
    CmdRun(rest);
  } else if (verb == "wait_exit") {
    DWORD pid = 0, ms = 0;
    in >> pid >> ms;
    CmdWaitExit(pid, ms);
  } else if (verb == "find") {
    DWORD ms = 0;
    in >> ms;
    CmdFind(ms);
  } else if (verb == "window") {
    CmdWindow();
  } else if (verb == "controls") {
    if (!Alive(g_target)) return Fail("no target window");
    Reply(Json().Add("ok", "true").Add("controls", Children(g_target)).Str());
  } else if (verb == "windows") {
    DWORD pid = 0;
    in >> pid;
    CmdWindows(pid);
  } else if (verb == "click") {
    int id = 0;
    in >> id;
    if (!Alive(g_target)) return Fail("no target window");
    HWND control = GetDlgItem(g_target, id);
    if (!control) return Fail("no such control");
    Click(control);
    Reply(Json().Add("ok", "true").Str());
  } else if (verb == "dialog") {
    DWORD ms = 0;
    in >> ms;
    CmdDialog(ms);
  } else if (verb == "answer") {
    int id = 0;
    in >> id;
    CmdAnswer(id);
  } else if (verb == "status") {
    long long code = 0;
    in >> code;
    if (!Alive(g_target)) return Fail("no target window");
    DWORD_PTR result = 0;
    BOOL sent = SendMessageTimeoutW(g_target, kActivationStatus, static_cast<WPARAM>(code), 0, SMTO_ABORTIFHUNG,
                                    5000, &result);
    Reply(Json().Add("ok", Bool(sent)).Add("result", Num(static_cast<long long>(result))).Str());
  } else if (verb == "syscommand") {
    unsigned command = 0;
    in >> command;
    if (!Alive(g_target)) return Fail("no target window");
    PostMessageW(g_target, WM_SYSCOMMAND, command, 0);
    Reply(Json().Add("ok", "true").Str());
  } else if (verb == "sysmenu") {
    CmdSysmenu();
  } else if (verb == "show") {
    int how = 0;
    in >> how;
    if (!Alive(g_target)) return Fail("no target window");
    ShowWindowAsync(g_target, how);
    Reply(Json().Add("ok", "true").Str());
  } else if (verb == "key") {
    int vk = 0;
    std::string modifier;
    in >> vk >> modifier;
    CmdKey(static_cast<WORD>(vk), modifier == "alt" ? VK_MENU : modifier == "ctrl" ? VK_CONTROL : 0);
  } else if (verb == "rclick" || verb == "lclick") {
    int x = 0, y = 0;
    in >> x >> y;
    CmdClickAt(x, y, verb == "rclick");
  } else if (verb == "menu") {
    DWORD ms = 0;
    in >> ms;
    CmdMenu(ms);
  } else if (verb == "clipboard") {
    CmdClipboard();
  } else if (verb == "clear_clipboard") {
    CmdClearClipboard();
  } else if (verb == "postkey") {
    int vk = 0;
    in >> vk;
    CmdPostKey(static_cast<WORD>(vk));
  } else if (verb == "focus") {
    CmdFocus();
  } else if (verb == "hittest") {
    int x = 0, y = 0;
    in >> x >> y;
    CmdHitTest(x, y);
  } else if (verb == "drag") {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    in >> x0 >> y0 >> x1 >> y1;
    CmdDrag(x0, y0, x1, y1);
  } else if (verb == "cursor") {
    int x = 0, y = 0;
    in >> x >> y;
    SetCursorPos(x, y);
    SendKeys({Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y)});
    Reply(Json().Add("ok", "true").Str());
  } else if (verb == "activate") {
    if (!Alive(g_target)) return Fail("no target window");
    Reply(Json().Add("ok", Bool(SetForegroundWindow(g_target))).Str());
  } else if (verb == "foreground") {
    HWND window = GetForegroundWindow();
    Reply(Json().Add("ok", "true").Add("hwnd", Handle(window)).Add("title", JsonString(window ? TextOf(window) : L"")).Str());
  } else if (verb == "kill_tree") {
    DWORD pid = 0;
    in >> pid;
    CmdKillTree(pid);
  } else if (verb == "measure") {
    int id = 0, cell = 0, weight = 0;
    in >> id >> cell >> weight;
    CmdMeasure(id, cell, weight);
  } else if (verb == "dpichange") {
    int dpi = 0, x = 0, y = 0, w = 0, h = 0;
    in >> dpi >> x >> y >> w >> h;
    CmdDpiChange(dpi, x, y, w, h);
  } else if (verb == "logpixels") {
    long long desktop = -1, profile = -1;
    in >> desktop >> profile;
    const long long desktop_before =
        SwapRegistryDword(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", desktop);
    const long long profile_before = SwapRegistryDword(
        HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", L"LogPixels",
        profile);
    Reply(Json().Add("ok", "true").Add("desktop", Num(desktop_before)).Add("profile", Num(profile_before)).Str());
  } else if (verb == "quit") {
    Reply(Json().Add("ok", "true").Str());
    std::exit(0);
  } else {
    Fail("unknown command " + verb);
  }
}

}  // namespace

int main() {
  // Per-monitor aware, so that the system hands this process every window's coordinates in real
  // pixels, whatever the DPI the wizard was started at.
  using SetContextFn = BOOL(WINAPI*)(HANDLE);
  const auto set_context = reinterpret_cast<SetContextFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!set_context || !set_context(reinterpret_cast<HANDLE>(-4) /* per monitor v2 */)) SetProcessDPIAware();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string pending;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    pending.append(buffer, got);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Dispatch(line);
    }
  }
  return 0;
}
