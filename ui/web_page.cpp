#include "web_page.h"

#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <vector>

#include "wizard_texts.h"

namespace {

// A COM interface pointer that releases itself.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** Receive() { return &p_; }
  void** ReceiveVoid() { return reinterpret_cast<void**>(&p_); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread while it lives (a thread that already has it keeps its own).
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// The desktop shell's own IShellDispatch2: the desktop window among the shell's windows, its
// browser, its active view, and the automation object behind that view's background.
bool DesktopShellDispatch(ComRef<IShellDispatch2>& shell) {
  ComRef<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              windows.ReceiveVoid()))) {
    return false;
  }
  VARIANT location;
  VariantInit(&location);
  V_VT(&location) = VT_I4;
  V_I4(&location) = CSIDL_DESKTOP;
  VARIANT root;
  VariantInit(&root);
  LONG window = 0;
  ComRef<IDispatch> desktop;
  if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.Receive()) != S_OK ||
      !desktop) {
    return false;
  }
  ComRef<IServiceProvider> services;
  ComRef<IShellBrowser> browser;
  ComRef<IShellView> view;
  ComRef<IDispatch> background;
  ComRef<IShellFolderViewDual> folderView;
  ComRef<IDispatch> application;
  return SUCCEEDED(desktop->QueryInterface(IID_IServiceProvider, services.ReceiveVoid())) &&
         SUCCEEDED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.ReceiveVoid())) &&
         SUCCEEDED(browser->QueryActiveShellView(view.Receive())) && view &&
         SUCCEEDED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.ReceiveVoid())) &&
         SUCCEEDED(background->QueryInterface(IID_IShellFolderViewDual, folderView.ReceiveVoid())) &&
         SUCCEEDED(folderView->get_Application(application.Receive())) && application &&
         SUCCEEDED(application->QueryInterface(IID_IShellDispatch2, shell.ReceiveVoid())) && shell;
}

// A dialog template built in memory (DLGTEMPLATE and its DLGITEMTEMPLATEs), so that the message
// needs no resource of the program's.
class DialogTemplate {
 public:
  DialogTemplate(DWORD style, short width, short height, const wchar_t* caption) {
    Dword(style | DS_SETFONT);
    Dword(0);          // extended style
    words_.push_back(0);  // number of items, counted by Add
    words_.insert(words_.end(), {0, 0, static_cast<WORD>(width), static_cast<WORD>(height)});
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the system's dialog class
    Text(caption);
    words_.push_back(9);  // points
    Text(L"MS Shell Dlg");
  }
  // classAtom: 0x80 button, 0x81 edit, 0x82 static.
  void Add(DWORD style, short x, short y, short width, short height, WORD id, WORD classAtom, const wchar_t* text) {
    if (words_.size() % 2 != 0) words_.push_back(0);  // each item starts on a DWORD
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    words_.insert(words_.end(), {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(width),
                                 static_cast<WORD>(height), id, 0xFFFF, classAtom});
    Text(text);
    words_.push_back(0);  // no creation data
    ++words_[4];
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Dword(DWORD value) { words_.insert(words_.end(), {LOWORD(value), HIWORD(value)}); }
  void Text(const wchar_t* text) {
    for (; *text != L'\0'; ++text) words_.push_back(*text);
    words_.push_back(0);
  }
  std::vector<WORD> words_;  // from operator new: aligned for the DWORDs
};

constexpr WORD kAddressBox = 100;

INT_PTR CALLBACK WebAddressProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND box = GetDlgItem(dialog, kAddressBox);
      SetWindowTextW(box, reinterpret_cast<const wchar_t*>(lp));
      SendMessageW(box, EM_SETSEL, 0, -1);
      SetFocus(box);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wp));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowWebAddress(HWND owner, const wchar_t* address) {
  DialogTemplate message(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 260, 66, kWebAddressCaption);
  message.Add(SS_LEFT, 7, 7, 246, 10, static_cast<WORD>(-1), 0x82, kWebAddressPrompt);
  message.Add(ES_LEFT | ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_TABSTOP, 7, 21, 246, 14, kAddressBox, 0x81,
              L"");
  message.Add(BS_DEFPUSHBUTTON | WS_TABSTOP, 203, 44, 50, 14, IDOK, 0x80, kOkButton);
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), message.get(), owner, &WebAddressProc,
                          reinterpret_cast<LPARAM>(address));
}

bool OpenThroughDesktopShell(const wchar_t* address) {
  ComApartment apartment;
  if (!apartment.usable()) return false;
  ComRef<IShellDispatch2> shell;
  if (!DesktopShellDispatch(shell)) return false;
  BSTR file = SysAllocString(address);
  if (file == nullptr) return false;
  VARIANT none;
  VariantInit(&none);  // no parameters, no directory
  VARIANT verb;
  VariantInit(&verb);
  V_VT(&verb) = VT_BSTR;
  V_BSTR(&verb) = SysAllocString(L"open");
  VARIANT show;
  VariantInit(&show);
  V_VT(&show) = VT_I4;
  V_I4(&show) = SW_SHOWNORMAL;
  const HRESULT result = V_BSTR(&verb) != nullptr ? shell->ShellExecute(file, none, none, verb, show) : E_OUTOFMEMORY;
  VariantClear(&verb);
  SysFreeString(file);
  return SUCCEEDED(result);
}

void OpenWebPage(const wchar_t* address) {
  // No way round the shell from here: ShellExecuteW in this process would start the user's handler
  // for the address (set in their own part of the registry) with our rights.
  if (!OpenThroughDesktopShell(address)) ShowWebAddress(GetActiveWindow(), address);
}
