// The dialog layer in real windows: modal loop, data exchange, message routing and its hooks,
// worker threads and the application object.
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework.h"
#include "ui_test_resource.h"
#include "ui_test_support.h"

namespace {

using ui_test::PumpUntil;
using ui_test::StepDialog;

// A button that draws itself: counts the draw requests that reach it.
class DrawnButton : public CButton {
 public:
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    ++draws;
    last_item_window = item->hwndItem;
    ::FillRect(item->hDC, &item->rcItem, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  }
  int draws = 0;
  HWND last_item_window = nullptr;
  HWND window_in_pre_subclass = nullptr;
  WNDPROC proc_in_pre_subclass = nullptr;

 protected:
  void PreSubclassWindow() override {
    window_in_pre_subclass = m_hWnd;
    proc_in_pre_subclass = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC));
    ModifyStyle(0, BS_OWNERDRAW);
  }
};

// The test dialog with every hook of the layer recorded.
class LayerDialog : public StepDialog {
 public:
  explicit LayerDialog(CWnd* parent = nullptr) : StepDialog(IDD_TEST_LAYER, parent) {}

  DrawnButton button;
  CStatic label;
  std::wstring label_text = L"标签：第一行";
  std::wstring edit_text = L"编辑";
  int exchanges = 0;

  bool swallow_keys = false;
  std::vector<WPARAM> swallowed;
  std::vector<UINT> after_default;  // messages seen by the DefWindowProc hook
  bool paint_validated = false;     // WM_PAINT's update region was gone when the hook ran
  std::vector<std::pair<HWND, UINT>> colour_requests;
  std::vector<UINT> clicks;  // ids of WM_COMMAND BN_CLICKED
  std::function<LRESULT(UINT, WPARAM, LPARAM)> extra;  // more message handling for one test

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    ++exchanges;
    DDX_Control(dx, IDC_TEST_BUTTON, button);
    DDX_Control(dx, IDC_TEST_LABEL, label);
    DDX_Text(dx, IDC_TEST_LABEL, label_text);
    DDX_Text(dx, IDC_TEST_EDIT, edit_text);
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    if (swallow_keys && msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
      swallowed.push_back(msg->wParam);
      return TRUE;
    }
    return StepDialog::PreTranslateMessage(msg);
  }
  LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    const LRESULT result = StepDialog::DefWindowProc(msg, wp, lp);
    if (msg == WM_MOVE || msg == WM_PAINT || msg == WM_NCPAINT || msg == WM_NCACTIVATE) {
      after_default.push_back(msg);
      if (msg == WM_PAINT && !::GetUpdateRect(m_hWnd, nullptr, FALSE)) paint_validated = true;
    }
    return result;
  }
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT type) override {
    colour_requests.emplace_back(control, type);
    if (control == label.m_hWnd) {
      ::SetTextColor(dc, RGB(255, 0, 255));
      ::SetBkMode(dc, TRANSPARENT);
      return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return StepDialog::OnCtlColor(dc, control, type);
  }
  bool OnCommand(UINT id, UINT code, HWND control) override {
    if (code == BN_CLICKED) clicks.push_back(id);
    return StepDialog::OnCommand(id, code, control);
  }
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
    if (extra && msg >= WM_APP && msg < StepDialog::kStepMessage) {
      result = extra(msg, wp, lp);
      return true;
    }
    return StepDialog::OnMessage(msg, wp, lp, result);
  }
};

std::wstring TextOf(HWND window) {
  wchar_t buffer[256] = {};
  ::GetWindowTextW(window, buffer, 256);
  return buffer;
}

TEST(DialogLayer, DataExchangeBindsControlsOnceAndMovesTextsBothWays) {
  LayerDialog dialog;
  HWND button_window = nullptr;
  dialog.steps = {[&] {
    button_window = dialog.GetDlgItem(IDC_TEST_BUTTON);
    // Binding: the objects are attached, PreSubclassWindow ran with the handle set and before the
    // messages were routed to the object, and its style change took effect.
    EXPECT_EQ(CWnd::FromHandlePermanent(button_window), &dialog.button);
    EXPECT_EQ(dialog.button.m_hWnd, button_window);
    EXPECT_EQ(dialog.button.window_in_pre_subclass, button_window);
    EXPECT_NE(dialog.button.proc_in_pre_subclass, reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(button_window, GWLP_WNDPROC)));
    EXPECT_EQ(dialog.button.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_OWNERDRAW));
    EXPECT_EQ(CWnd::FromHandlePermanent(dialog.m_hWnd), &dialog);
    // Towards the controls.
    EXPECT_EQ(TextOf(dialog.GetDlgItem(IDC_TEST_LABEL)), L"标签：第一行");
    EXPECT_EQ(TextOf(dialog.GetDlgItem(IDC_TEST_EDIT)), L"编辑");
    // Back from the controls, and again towards them; the binding is not repeated.
    ::SetWindowTextW(dialog.GetDlgItem(IDC_TEST_EDIT), L"用户输入的文字");
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.edit_text, L"用户输入的文字");
    dialog.label_text = L"第二行";
    EXPECT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(TextOf(dialog.GetDlgItem(IDC_TEST_LABEL)), L"第二行");
    EXPECT_EQ(dialog.button.m_hWnd, button_window);
    EXPECT_EQ(dialog.exchanges, 3);
  }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // The modal loop destroyed the window and every object let go of its handle.
  EXPECT_FALSE(::IsWindow(button_window));
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  EXPECT_EQ(dialog.button.m_hWnd, nullptr);
  EXPECT_EQ(dialog.label.m_hWnd, nullptr);
}

TEST(DialogLayer, OwnerDrawRequestsReachTheControlObject) {
  LayerDialog dialog;
  dialog.steps = {[&] {
    dialog.button.draws = 0;
    dialog.button.RedrawWindow();
    EXPECT_GE(dialog.button.draws, 1);
    EXPECT_EQ(dialog.button.last_item_window, dialog.button.m_hWnd);
  }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(DialogLayer, PreTranslationSwallowsKeysBeforeTheDialogSeesThem) {
  LayerDialog dialog;
  dialog.swallow_keys = true;
  dialog.steps = {
      [&] {
        // Escape in a control and Return on the default button: neither may end the dialog.
        ::SetFocus(dialog.GetDlgItem(IDC_TEST_EDIT));
        ::PostMessageW(dialog.GetDlgItem(IDC_TEST_EDIT), WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageW(dialog.GetDlgItem(IDOK), WM_KEYDOWN, VK_RETURN, 0);
        ::PostMessageW(dialog.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0);
      },
      [&] {
        EXPECT_EQ(dialog.swallowed, (std::vector<WPARAM>{VK_ESCAPE, VK_RETURN, VK_ESCAPE}));
        EXPECT_TRUE(dialog.clicks.empty());
        EXPECT_TRUE(::IsWindowVisible(dialog.m_hWnd));
      }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(DialogLayer, WaysOfEndingTheDialog) {
  struct Case {
    const char* name;
    std::function<void(LayerDialog&)> end;
    INT_PTR result;
  };
  const Case cases[] = {
      {"EndDialog", [](LayerDialog& d) { d.EndDialog(42); }, 42},
      {"WM_CLOSE", [](LayerDialog& d) { d.PostMessageW(WM_CLOSE); }, IDCANCEL},
      {"Escape without a hook",
       [](LayerDialog& d) {
         ::SetFocus(d.GetDlgItem(IDC_TEST_EDIT));
         ::PostMessageW(d.GetDlgItem(IDC_TEST_EDIT), WM_KEYDOWN, VK_ESCAPE, 0);
       },
       IDCANCEL},
      {"OK button", [](LayerDialog& d) { ::SendMessageW(d.GetDlgItem(IDOK), BM_CLICK, 0, 0); }, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerDialog dialog;
    // A dialog that the first step did not end ends with -7 two steps later.
    dialog.steps = {[&] { c.end(dialog); }, [] {}, [&] { dialog.EndDialog(-7); }};
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
  }
}

TEST(DialogLayer, DefaultProcedureHookRunsAfterTheDefaultProcessing) {
  LayerDialog dialog;
  dialog.steps = {[&] {
    dialog.after_default.clear();
    RECT rect;
    dialog.GetWindowRect(&rect);
    dialog.MoveWindow(rect.left + 5, rect.top + 5, rect.right - rect.left, rect.bottom - rect.top);
    ::RedrawWindow(dialog.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ERASE);
    ::SendMessageW(dialog.m_hWnd, WM_NCACTIVATE, TRUE, 0);
    auto seen = [&](UINT msg) {
      return std::find(dialog.after_default.begin(), dialog.after_default.end(), msg) != dialog.after_default.end();
    };
    EXPECT_TRUE(seen(WM_MOVE));
    EXPECT_TRUE(seen(WM_PAINT));
    EXPECT_TRUE(seen(WM_NCPAINT));
    EXPECT_TRUE(seen(WM_NCACTIVATE));
    EXPECT_TRUE(dialog.paint_validated);
  }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(DialogLayer, ControlColourHookColoursItsControlsAndDefaultsTheRest) {
  LayerDialog dialog;
  dialog.steps = {[&] {
    dialog.colour_requests.clear();
    dialog.label.RedrawWindow();
    bool label_asked = false;
    for (const auto& request : dialog.colour_requests) {
      if (request.first == dialog.label.m_hWnd && request.second == CTLCOLOR_STATIC) label_asked = true;
    }
    EXPECT_TRUE(label_asked);
    // The default answer for everything else is a real brush.
    HDC dc = ::GetDC(dialog.m_hWnd);
    EXPECT_NE(::SendMessageW(dialog.m_hWnd, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(dialog.m_hWnd)),
              0);
    ::ReleaseDC(dialog.m_hWnd, dc);
  }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(DialogLayer, ExceptionOfAHandlerStaysInsideTheLayer) {
  LayerDialog dialog;
  bool later_step_ran = false;
  dialog.extra = [](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_APP + 1) throw std::runtime_error("handler failed");
    return 5;
  };
  dialog.steps = {[&] {
                    EXPECT_EQ(dialog.SendMessageW(WM_APP + 1), 0);
                    EXPECT_EQ(dialog.SendMessageW(WM_APP + 2), 5);
                  },
                  [&] { later_step_ran = true; }};
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(later_step_ran);
}

// What the activation worker relies on: a blocking send from a worker thread is handled by the
// modal loop on the dialog's thread.
struct SendingWorker {
  HWND dialog;
  LRESULT answer = 0;
};

UINT SendFromWorker(LPVOID param) {
  auto* worker = static_cast<SendingWorker*>(param);
  worker->answer = ::SendMessageW(worker->dialog, WM_APP + 3, 7, 0);
  return 11;
}

TEST(DialogLayer, ModalLoopServesBlockingSendsOfAWorkerThread) {
  LayerDialog dialog;
  SendingWorker worker{};
  std::unique_ptr<CWinThread> thread;
  DWORD handler_thread = 0;
  dialog.extra = [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg != WM_APP + 3) return 0;
    handler_thread = ::GetCurrentThreadId();
    dialog.EndDialog(IDOK);
    return static_cast<LRESULT>(wp) * 6;
  };
  dialog.steps = {[&] {
                    worker.dialog = dialog.m_hWnd;
                    thread = AfxBeginThread(&SendFromWorker, &worker);
                    ASSERT_TRUE(thread);
                  },
                  [] {}, [] {}, [] {}};
  // The step chain would end the dialog too; make it long enough for the send to arrive first.
  for (int i = 0; i < 200; ++i) dialog.steps.push_back([] { ::Sleep(5); });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  ASSERT_TRUE(thread);
  ASSERT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(handler_thread, ::GetCurrentThreadId());
  EXPECT_EQ(worker.answer, 42);
}

TEST(DialogLayer, NestedModalDialogDisablesItsOwnerUntilItEnds) {
  LayerDialog outer;
  INT_PTR inner_result = 0;
  bool owner_disabled = false;
  outer.steps = {[&] {
    LayerDialog inner(&outer);
    inner.steps = {[&] {
      owner_disabled = !::IsWindowEnabled(outer.m_hWnd);
      EXPECT_EQ(::GetWindow(inner.m_hWnd, GW_OWNER), outer.m_hWnd);
      inner.EndDialog(5);
    }};
    inner_result = inner.DoModal();
    EXPECT_TRUE(::IsWindowEnabled(outer.m_hWnd));
  }};
  EXPECT_EQ(outer.DoModal(), IDOK);
  EXPECT_EQ(inner_result, 5);
  EXPECT_TRUE(owner_disabled);
}

TEST(DialogLayer, DialogWithoutTemplateFailsCleanly) {
  StepDialog dialog(4242);
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Worker threads

HANDLE g_release = nullptr;
std::atomic<int> g_finished{0};

UINT ReturnCode(LPVOID param) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(param)); }
UINT Throwing(LPVOID) { throw std::runtime_error("worker failed"); }
UINT WaitForRelease(LPVOID) {
  ::WaitForSingleObject(g_release, 10000);
  ++g_finished;
  return 3;
}

TEST(WorkerThread, HandleStaysValidAfterTheThreadEnded) {
  auto thread = AfxBeginThread(&ReturnCode, reinterpret_cast<LPVOID>(uintptr_t{1234}));
  ASSERT_TRUE(thread);
  ASSERT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
  ::Sleep(50);
  EXPECT_FALSE(thread->IsRunning());
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 1234u);
  EXPECT_NE(thread->m_nThreadID, 0u);
}

TEST(WorkerThread, ExceptionEndsOnlyTheThreadWithAllBitsSet) {
  auto thread = AfxBeginThread(&Throwing, nullptr);
  ASSERT_TRUE(thread);
  ASSERT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(::GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
}

TEST(WorkerThread, SuspendedStartPriorityAndDroppingTheObject) {
  g_release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_finished = 0;
  auto thread = AfxBeginThread(&WaitForRelease, nullptr, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_TRUE(thread);
  EXPECT_EQ(::GetThreadPriority(thread->m_hThread), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_TRUE(thread->IsRunning());
  ::SetEvent(g_release);
  ::Sleep(100);
  EXPECT_EQ(g_finished.load(), 0);  // still suspended
  EXPECT_EQ(thread->ResumeThread(), 1u);
  ASSERT_EQ(::WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(g_finished.load(), 1);

  // Dropping the object closes only the handle; the thread runs to its end.
  ::ResetEvent(g_release);
  thread = AfxBeginThread(&WaitForRelease, nullptr);
  ASSERT_TRUE(thread);
  EXPECT_EQ(::GetThreadPriority(thread->m_hThread), THREAD_PRIORITY_NORMAL);
  thread.reset();
  ::SetEvent(g_release);
  EXPECT_TRUE(PumpUntil([] { return g_finished.load() == 2; }));
  ::CloseHandle(g_release);
}

// ---------------------------------------------------------------------------------------------
// Application object

class RecordingApp : public CWinApp {
 public:
  explicit RecordingApp(bool run_loop) : run_loop_(run_loop) {}
  std::vector<std::string> calls;

  BOOL InitInstance() override {
    calls.push_back("InitInstance");
    if (run_loop_) ::PostQuitMessage(9);
    return run_loop_ ? TRUE : FALSE;
  }
  int ExitInstance() override {
    calls.push_back("ExitInstance");
    return run_loop_ ? CWinApp::ExitInstance() : 7;
  }

 private:
  bool run_loop_;
};

TEST(Application, EntryPointRunsInitInstanceThenExitInstance) {
  {
    RecordingApp app(false);
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr)), 7);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"InitInstance", "ExitInstance"}));
    EXPECT_EQ(app.m_hInstance, ::GetModuleHandleW(nullptr));
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
  {
    // InitInstance asking for a message loop: the loop runs until WM_QUIT, whose code is the
    // framework's exit code.
    RecordingApp app(true);
    EXPECT_EQ(AfxWinMain(::GetModuleHandleW(nullptr)), 9);
    EXPECT_EQ(app.calls, (std::vector<std::string>{"InitInstance", "ExitInstance"}));
  }
}

const auto* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new ui_test::GdiplusEnvironment);

}  // namespace
