// The small dialog framework of our own on raw Win32: just what the wizard uses.
//
//   CWinApp      the one application object; wWinMain (winmain.cpp, compiled into the executable)
//                calls its InitInstance, then (only if that returned TRUE) Run, then ExitInstance,
//                whose result is the exit code.
//   CWnd         a window object attached to an HWND; subclassing, message dispatch, thin wrappers.
//   CDialogEx    a modal dialog from a dialog template, with data exchange and its own modal loop.
//   CButton,     control wrappers with PreSubclassWindow and owner-draw (DrawItem) hooks.
//   CStatic
//   AfxBeginThread  a worker thread whose handle stays valid after the thread ends.
//
// How a dialog derives from the layer:
//
//   class CMyDlg : public CDialogEx {
//    public:
//     CMyDlg() : CDialogEx(IDD_MY_DIALOG) {}
//    protected:
//     void DoDataExchange(CDataExchange* dx) override {
//       CDialogEx::DoDataExchange(dx);
//       DDX_Control(dx, IDC_OK_BUTTON, m_button);    // binds (subclasses) the control once
//       DDX_Text(dx, IDC_LABEL, m_label);            // std::wstring <-> window text
//     }
//     BOOL OnInitDialog() override {
//       CDialogEx::OnInitDialog();                   // runs UpdateData(FALSE): binds and pushes texts
//       ...
//       return TRUE;
//     }
//     bool OnCommand(UINT id, UINT code, HWND control) override {
//       if (id == IDC_OK_BUTTON && code == BN_CLICKED) { OnOkButton(); return true; }
//       return CDialogEx::OnCommand(id, code, control);   // IDOK -> OnOK, IDCANCEL -> OnCancel
//     }
//     bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
//       if (msg == WM_USER + 1) { result = OnMyMessage(wp, lp); return true; }
//       return CDialogEx::OnMessage(msg, wp, lp, result);   // false: not handled here
//     }
//     HBRUSH OnCtlColor(HDC dc, HWND control, UINT type) override {
//       if (GetDlgCtrlID(control) == IDC_LABEL) { SetBkMode(dc, TRANSPARENT);
//         return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)); }
//       return CDialogEx::OnCtlColor(dc, control, type);    // the default colours
//     }
//     BOOL PreTranslateMessage(MSG* msg) override {       // runs in the modal loop
//       if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) return TRUE;   // swallowed
//       return CDialogEx::PreTranslateMessage(msg);          // dialog keyboard navigation
//     }
//     LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
//       LRESULT r = CDialogEx::DefWindowProc(msg, wp, lp);  // the system's dialog processing
//       if (msg == WM_PAINT && ::IsWindow(m_hWnd)) DrawSomething();
//       return r;
//     }
//    private:
//     CButton m_button;
//     std::wstring m_label;
//   };
//   CMyDlg dlg; INT_PTR r = dlg.DoModal();   // IDOK, IDCANCEL or whatever EndDialog got; -1 on failure
//
// Message flow: every message to an attached window goes to WindowProc, which asks OnMessage first
// (the message map of a derived class), then the layer's own dispatch (WM_COMMAND -> OnCommand,
// WM_CTLCOLOR* -> OnCtlColor, WM_DRAWITEM -> the control object's DrawItem), and passes everything
// not handled to the virtual DefWindowProc. A handler that wants the default processing as well
// calls DefWindowProc(msg, wp, lp) itself (the virtual, so that overrides of it see the message).
//
// Worker threads: std::unique_ptr<CWinThread> t = AfxBeginThread(Proc, param); the object owns the
// thread handle (t->m_hThread), valid until the object is destroyed, also after the thread ended;
// dropping the object only closes the handle, the thread runs on. Proc is UINT (*)(LPVOID); an
// exception escaping it ends the thread with exit code (UINT)-1 instead of the process.
//
// No C++ exception crosses a window procedure, the dialog procedure or a thread procedure: the
// layer catches them at each of those boundaries.
#pragma once

#if !defined(UNICODE) || !defined(_UNICODE)
#error "The dialog layer is built for the wide-character API: define UNICODE and _UNICODE"
#endif

#include <windows.h>

#include <memory>
#include <string>

class CWnd;
class CDialogEx;

// ---------------------------------------------------------------------------------------------
// Application object

class CWinApp {
 public:
  CWinApp();  // registers itself as the process's application object (there is exactly one)
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Called once by the entry point. FALSE ends the application after ExitInstance without a
  // message loop of its own; TRUE runs Run() first.
  virtual BOOL InitInstance() { return FALSE; }
  // Called once after InitInstance (and Run); its result is the process exit code.
  virtual int ExitInstance() { return m_nExitCode; }
  // The application's message loop, used only when InitInstance returned TRUE.
  virtual int Run();

  HINSTANCE m_hInstance = nullptr;
  CWnd* m_pMainWnd = nullptr;
  int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();  // where dialog templates, strings, icons and images are found
// Runs the application object: InitInstance, Run (if asked for), ExitInstance. wWinMain in
// winmain.cpp calls this.
int AfxWinMain(HINSTANCE instance);

// ---------------------------------------------------------------------------------------------
// Windows

// Base of every window object: owns nothing, just the handle of the window it is attached to.
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();  // undoes a subclassing that is still in place; never destroys the window
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object attached to a window by this layer, or null.
  static CWnd* FromHandlePermanent(HWND window);

  // Attaches the object to an existing window and routes its messages through WindowProc.
  // PreSubclassWindow runs first (m_hWnd already set). False if the window is invalid or the
  // object is already attached.
  bool SubclassWindow(HWND window);
  bool SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  // Thin wrappers over the Win32 calls of the same names, on m_hWnd.
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
  // The window's rectangle in its parent's client coordinates (screen coordinates for a top-level).
  RECT GetRectInParent() const;
  void CenterWindow();  // centres on the desktop's work area
  void SetWindowTextW(const std::wstring& text) { ::SetWindowTextW(m_hWnd, text.c_str()); }
  std::wstring GetWindowTextW() const;
  void SetFont(HFONT font, BOOL redraw = TRUE) {
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
  }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  // Clears the bits in remove, then sets those in add.
  void ModifyStyle(DWORD remove, DWORD add);
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, nullptr, nullptr, flags);
  }
  LRESULT SendMessageW(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::SendMessageW(m_hWnd, msg, wp, lp); }
  BOOL PostMessageW(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return ::PostMessageW(m_hWnd, msg, wp, lp); }

  // Message pre-translation, called by a modal loop of this layer before a message is dispatched.
  // TRUE: the message was handled and is not dispatched.
  virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }

  HWND m_hWnd = nullptr;

 protected:
  // Called by SubclassWindow after m_hWnd is set and before the messages are routed here.
  virtual void PreSubclassWindow() {}
  // Every message of the attached window: OnMessage, then the layer's dispatch, then DefWindowProc.
  virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
  // The message map of a derived class: true when handled (result is the message's result).
  virtual bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
  // WM_COMMAND (control id, notification code, control window). True when handled.
  virtual bool OnCommand(UINT, UINT, HWND) { return false; }
  // WM_CTLCOLORMSGBOX..WM_CTLCOLORSTATIC; type is CTLCOLOR_*. The default answers the default brush.
  virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT type);
  // A message that a parent passes on to this control (WM_DRAWITEM). True when handled.
  virtual bool OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
  // The processing of messages nobody handled: the window's original procedure.
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);
  // Called after the window got WM_NCDESTROY and the object was detached from it.
  virtual void PostNcDestroy() {}

  // Routes a window's messages to the object; used by SubclassWindow and by CDialogEx.
  bool Attach(HWND window, bool route_messages);
  static LRESULT CALLBACK RoutingProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);

 private:
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);
  WNDPROC m_previousProc = nullptr;
};

// Data exchange between a dialog's controls and its fields.
struct CDataExchange {
  CDialogEx* m_pDlgWnd;
  BOOL m_bSaveAndValidate;  // TRUE: controls -> fields; FALSE: fields -> controls
};
// Binds a control object to the dialog item the first time (subclasses it); later calls do nothing.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Exchanges a wide string with the item's window text. Towards the control the text is only set
// when it differs, so an unchanged control does not flicker.
void DDX_Text(CDataExchange* dx, int id, std::wstring& value);

// A modal dialog created from a dialog template resource.
class CDialogEx : public CWnd {
 public:
  explicit CDialogEx(UINT template_id, CWnd* parent = nullptr)
      : m_nIDTemplate(template_id), m_pParentWnd(parent) {}

  // Creates the dialog, disables its owner, runs the modal loop until EndDialog, then destroys the
  // window. Returns the EndDialog result, or -1 when the dialog could not be created.
  virtual INT_PTR DoModal();
  // Ends the modal loop (after the current message) with the given result.
  void EndDialog(INT_PTR result);
  // FALSE: fields -> controls; TRUE: controls -> fields. Calls DoDataExchange.
  BOOL UpdateData(BOOL save_and_validate = TRUE);

  // Dialog keyboard handling (Tab, arrows, default button, Escape -> IDCANCEL) for messages of the
  // dialog and its controls.
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  virtual void DoDataExchange(CDataExchange*) {}
  // WM_INITDIALOG, after the object is attached. The base runs UpdateData(FALSE) and returns TRUE
  // (focus to the first control).
  virtual BOOL OnInitDialog();
  virtual void OnOK();      // IDOK: UpdateData(TRUE), EndDialog(IDOK)
  virtual void OnCancel();  // IDCANCEL (also Escape and WM_CLOSE): EndDialog(IDCANCEL)
  bool OnCommand(UINT id, UINT code, HWND control) override;
  void PostNcDestroy() override;

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  bool m_ending = false;
  INT_PTR m_result = -1;
};

// A button; derived classes draw owner-drawn buttons in DrawItem.
class CButton : public CWnd {
 public:
  // Called when the parent gets WM_DRAWITEM for this button.
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}

 protected:
  bool OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
};

// A static control; derived classes draw owner-drawn statics (SS_OWNERDRAW) in DrawItem.
class CStatic : public CWnd {
 public:
  virtual void DrawItem(LPDRAWITEMSTRUCT) {}

 protected:
  bool OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
};

// ---------------------------------------------------------------------------------------------
// Worker threads

using AFX_THREADPROC = UINT (*)(LPVOID);

// A started thread. It owns the thread handle, which stays valid (and tells whether the thread
// still runs) for the object's whole life; destroying the object closes the handle and leaves the
// thread running.
class CWinThread {
 public:
  CWinThread(HANDLE thread, DWORD id) : m_hThread(thread), m_nThreadID(id) {}
  ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  bool IsRunning() const { return ::WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT; }
  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }

  HANDLE m_hThread;
  DWORD m_nThreadID;
};

// Starts proc(param) on a new thread with the given priority, stack size (0: default) and creation
// flags (CREATE_SUSPENDED or 0). Null when the thread could not be started.
std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                                           int priority = THREAD_PRIORITY_NORMAL, UINT stack_size = 0,
                                           DWORD create_flags = 0);
