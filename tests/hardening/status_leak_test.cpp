// Every status text object is freed exactly once: the real wizard dialog (CTarvoToolDlg) and the
// real activation sequence with its real status delivery, on the phone simulator under Wine, across
// a successful run, a failed run and its retry, and a close of the wizard during a run.
//
// The program's allocation functions are replaced here so that the test can follow each status
// text object: the object that DeliverStatus allocates on the worker's thread is marked as it is
// allocated, and each deallocation of a marked object is counted, on whatever thread it happens
// (the window's handler, or the sender when the window is gone).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "adb_interface.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "e2e_support.h"
#include "engine/activation_host_win.h"
#include "engine/activation_sequence.h"
#include "engine/toolkit_data.h"
#include "product_name.h"
#include "resource.h"
#include "tarvo_tool_dlg.h"
#include "wine_test_support.h"

// ---------------------------------------------------------------- following the status objects

namespace {

thread_local bool t_markAllocations = false;  // set on the worker thread around one delivery
SRWLOCK g_lock = SRWLOCK_INIT;
void* g_live[256];
std::size_t g_liveCount = 0;
long g_allocated = 0;
long g_freed = 0;

void Mark(void* p) {
  if (p == nullptr || !t_markAllocations) return;
  AcquireSRWLockExclusive(&g_lock);
  if (g_liveCount < 256) g_live[g_liveCount++] = p;
  ++g_allocated;
  ReleaseSRWLockExclusive(&g_lock);
}

void Unmark(void* p) {
  if (p == nullptr) return;
  AcquireSRWLockExclusive(&g_lock);
  for (std::size_t i = 0; i < g_liveCount; ++i) {
    if (g_live[i] == p) {
      g_live[i] = g_live[--g_liveCount];
      ++g_freed;
      break;
    }
  }
  ReleaseSRWLockExclusive(&g_lock);
}

struct Counts {
  long allocated, freed, live;
};

Counts Snapshot() {
  AcquireSRWLockExclusive(&g_lock);
  Counts c = {g_allocated, g_freed, static_cast<long>(g_liveCount)};
  ReleaseSRWLockExclusive(&g_lock);
  return c;
}

}  // namespace

// The replacements below allocate with malloc and free with free, as a pair; the compiler cannot see
// that its own operator delete is replaced too and would warn about every free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  Mark(p);
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size != 0 ? size : 1);
  Mark(p);
  return p;
}
void operator delete(void* p) noexcept {
  Unmark(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Unmark(p);
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Unmark(p);
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------- the wizard with a counting worker

namespace {

std::atomic<long> g_statusesSent{0};
std::atomic<long> g_handledByWindow{0};
std::atomic<long> g_freedBySender{0};
HANDLE g_workerEnded = nullptr;

// The production host; only the status send is wrapped, to mark the one object it allocates.
class CountingHost : public WindowActivationHost {
 public:
  explicit CountingHost(HWND window) : WindowActivationHost(window, &RecordEvent), window_(window) {}
  void SendStatus(StatusCode code, std::wstring text) override {
    ++g_statusesSent;
    t_markAllocations = true;
    const bool handled = DeliverStatus(window_, code, std::move(text));
    t_markAllocations = false;
    ++(handled ? g_handledByWindow : g_freedBySender);
  }

 private:
  HWND window_;
};

UINT CountingWorker(LPVOID parameter) {
  HWND window = static_cast<CWnd*>(parameter)->GetSafeHwnd();
  {
    CountingHost host(window);
    RunActivation(host);
  }
  SetEvent(g_workerEnded);
  return 0;
}

BOOL CALLBACK TakeWizard(HWND window, LPARAM out) {
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (std::wcscmp(title, kWindowTitle) != 0) return TRUE;
  *reinterpret_cast<HWND*>(out) = window;
  return FALSE;
}

HWND FindWizard(DWORD uiThread) {
  HWND found = nullptr;
  for (int i = 0; i < 200 && found == nullptr; ++i) {
    EnumThreadWindows(uiThread, &TakeWizard, reinterpret_cast<LPARAM>(&found));
    if (found == nullptr) Sleep(50);
  }
  return found;
}

void PressMainButton(HWND wizard) {
  PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(IDC_MAIN_BUTTON, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(wizard, IDC_MAIN_BUTTON)));
}

bool WaitWorkerEnd(DWORD ms) { return WaitForSingleObject(g_workerEnded, ms) == WAIT_OBJECT_0; }

struct DriverCall {
  DWORD uiThread;
  const std::function<void(HWND)>* drive;
};

DWORD WINAPI DriverThread(LPVOID parameter) {
  auto* call = static_cast<DriverCall*>(parameter);
  HWND wizard = FindWizard(call->uiThread);
  if (wizard != nullptr) (*call->drive)(wizard);
  if (wizard != nullptr && IsWindow(wizard)) PostMessageW(wizard, WM_SYSCOMMAND, SC_CLOSE, 0);
  return 0;
}

// Opens the wizard on this thread; `drive` works it from a thread of its own, given the window.
// Returns when the dialog has ended and been deleted, as in the application.
void RunWizard(const std::function<void(HWND)>& drive) {
  DriverCall call = {GetCurrentThreadId(), &drive};
  HANDLE thread = CreateThread(nullptr, 0, &DriverThread, &call, 0, nullptr);
  auto* dialog = new CTarvoToolDlg();
  dialog->DoModal();
  delete dialog;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

class StatusObjects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterReportSchema();
    BuildBase64Alphabet();
    // The wizard's own usage reports go to a port where nobody listens; they end at once.
    SetEnvironmentVariableA("TARVO_REPORT_PORT", "1");
    g_workerEnded = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CTarvoToolDlg::s_activationWorker = &CountingWorker;
  }
  static void TearDownTestSuite() { Gdiplus::GdiplusShutdown(gdiplus_); }

  void SetUp() override {
    std::memset(AdbPath, 0, sizeof AdbPath);
    ResetEvent(g_workerEnded);
    g_statusesSent = g_handledByWindow = g_freedBySender = 0;
    start_ = Snapshot();
    temp_ = std::make_unique<ScopedTempFolder>();
  }
  void TearDown() override {
    if (AdbPath[0] != '\0') phone_.Stop(AdbPath);
    RemoveAdbInterface();
    temp_.reset();
    RecordedEvents();
  }

  // Status objects since the test began: allocated, freed, still live.
  Counts Objects() const {
    Counts now = Snapshot();
    return {now.allocated - start_.allocated, now.freed - start_.freed, now.live};
  }
  void ExpectEveryObjectFreedOnce(long statuses) {
    Counts c = Objects();
    std::printf("statuses sent %ld: objects allocated %ld, freed %ld, live %ld (handled by the window %ld, "
                "freed by the sender %ld)\n",
                g_statusesSent.load(), c.allocated, c.freed, c.live, g_handledByWindow.load(),
                g_freedBySender.load());
    EXPECT_EQ(g_statusesSent.load(), statuses);
    EXPECT_EQ(c.allocated, statuses) << "one object per status";
    EXPECT_EQ(c.freed, statuses) << "each freed";
    EXPECT_EQ(c.live, 0) << "none left";
    EXPECT_EQ(g_handledByWindow.load() + g_freedBySender.load(), statuses);
  }

  static ULONG_PTR gdiplus_;
  Counts start_ = {};
  std::unique_ptr<ScopedTempFolder> temp_;
  PhoneBench phone_;
};
ULONG_PTR StatusObjects::gdiplus_ = 0;

TEST_F(StatusObjects, SuccessfulRun) {
  ASSERT_TRUE(AddAdbInterface());
  bool ended = false;
  RunWizard([&](HWND wizard) {
    for (int page = 0; page < 4; ++page) PressMainButton(wizard);
    ended = WaitWorkerEnd(60000);
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(RecordedEvents(), std::vector<std::string>{"1002 (none)"});
  ExpectEveryObjectFreedOnce(8);
  EXPECT_EQ(g_freedBySender.load(), 0);
}

TEST_F(StatusObjects, FailedRunThenRetry) {
  RemoveAdbInterface();
  bool ended = false;
  RunWizard([&](HWND wizard) {
    for (int page = 0; page < 4; ++page) PressMainButton(wizard);
    if (!WaitWorkerEnd(60000)) return;
    AddAdbInterface();
    // The failed status re-enables the button.
    WaitUntil(10000, [&] { return IsWindowEnabled(GetDlgItem(wizard, IDC_MAIN_BUTTON)) != FALSE; });
    PressMainButton(wizard);
    ended = WaitWorkerEnd(60000);
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(RecordedEvents(), (std::vector<std::string>{"1003 3", "1002 (none)"}));
  ExpectEveryObjectFreedOnce(2 + 8);
  EXPECT_EQ(g_freedBySender.load(), 0);
}

TEST_F(StatusObjects, CloseDuringARun) {
  // No phone: eight probes two seconds apart. The wizard is closed after the second probe; the
  // worker goes on against the closed window until its final status.
  ASSERT_TRUE(AddAdbInterface());
  phone_.SetScenario("connected=0");
  bool closedDuringRun = false;
  RunWizard([&](HWND wizard) {
    for (int page = 0; page < 4; ++page) PressMainButton(wizard);
    for (int i = 0; i < 400 && g_statusesSent.load() < 5; ++i) Sleep(50);
    closedDuringRun = WaitForSingleObject(g_workerEnded, 0) == WAIT_TIMEOUT;
    PostMessageW(wizard, WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  ASSERT_TRUE(closedDuringRun);
  ASSERT_TRUE(WaitWorkerEnd(60000)) << "the worker ended after the close";
  EXPECT_EQ(RecordedEvents(), std::vector<std::string>{"1003 0"});
  ExpectEveryObjectFreedOnce(3 + 8 + 1);
  EXPECT_GE(g_freedBySender.load(), 1) << "statuses after the close were freed by the sender";
}

}  // namespace
