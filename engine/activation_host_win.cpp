#include "engine/activation_host_win.h"

#include <atomic>
#include <iterator>
#include <memory>
#include <new>

#include "engine/activation_sequence.h"
#include "engine/device_toolkit.h"
#include "engine/host_commands.h"
#include "engine/private_tool_folder_win.h"
#include "engine/tool_environment.h"
#include "engine/toolkit_data.h"
#include "platform/system_library_win.h"

namespace {

// The status send blocks until the window has handled the message. Unlike a plain SendMessageW,
// the timed send tells a handled message from one that never reached a window procedure (window
// destroyed, its thread gone), whatever the handler returns, so the text object is freed exactly
// once. The bound is far beyond any real wait (about 24 days).
constexpr UINT kStatusSendBoundMs = 0x7FFFFFFF;

// The tool folders of runs whose tools are in place and may be running, so that an exit during a
// run can end their programs and remove them. A slot is taken over by exactly one side, the run's way
// out or the exit, whichever empties it first. Runs overlap only briefly (one in its way out while
// the next begins); a folder that finds no free slot is left to the next start-up's removal.
std::atomic<PrivateToolFolder*> g_unfinishedRuns[4];
// Ways out that are removing their folder right now; an exit waits for them.
std::atomic<int> g_removalsUnderWay{0};

int Publish(PrivateToolFolder* folder) {
  for (int slot = 0; slot < static_cast<int>(std::size(g_unfinishedRuns)); ++slot) {
    PrivateToolFolder* empty = nullptr;
    if (g_unfinishedRuns[slot].compare_exchange_strong(empty, folder)) return slot;
  }
  return -1;
}

}  // namespace

bool DeliverStatus(HWND window, StatusCode code, std::wstring text) {
  std::wstring* object = new (std::nothrow) std::wstring(std::move(text));
  DWORD_PTR result = 0;
  LRESULT sent = SendMessageTimeoutW(window, WM_ACTIVATION_STATUS, static_cast<WPARAM>(code),
                                     reinterpret_cast<LPARAM>(object), SMTO_NORMAL, kStatusSendBoundMs,
                                     &result);
  if (sent == 0) {
    delete object;
    return false;
  }
  return true;
}

bool WindowActivationHost::AdbSurroundings(CommandSurroundings& surroundings) {
  const std::string adb = AdbPath;
  const std::size_t slash = adb.find_last_of('\\');
  if (adb.empty() || slash == std::string::npos || toolFolder_ == nullptr) return false;
  if (adbEnvironment_.empty()) {
    adbEnvironment_ = EnvironmentBlock(ChildEnvironment(SystemEnvironment(), toolFolder_->path(), TestStandInVariables()));
  }
  surroundings.program = adb;
  surroundings.directory = adb.substr(0, slash);
  surroundings.environment = adbEnvironment_;
  return true;
}

void WindowActivationHost::RunDetached(const std::string& commandLine) {
  CommandSurroundings adb;
  if (AdbSurroundings(adb)) RunDetachedLine(commandLine, adb);
}

bool WindowActivationHost::RunCaptured(std::string& output, const std::string& commandLine) {
  output.clear();
  CommandSurroundings adb;
  return AdbSurroundings(adb) && RunCapturedLine(output, commandLine, adb);
}

void WindowActivationHost::RunSystemTool(const char* program, const std::string& commandLine) {
  // By its full path in the system folder, never by a bare name that the program's own folder (the
  // user's downloads, say) would answer first. The system's tools run before the run has a folder
  // of its own, and need none: TEMP and TMP stay the system's own. The folder is named in the ANSI
  // code page; a folder that cannot be named there starts nothing.
  const std::string system = AnsiPathOf(SystemFolder());
  if (system.empty()) return;
  if (systemToolEnvironment_.empty()) {
    systemToolEnvironment_ = EnvironmentBlock(ChildEnvironment(SystemEnvironment(), std::wstring(), {}));
  }
  CommandSurroundings tool;
  tool.program = system + "\\" + program;
  tool.directory = system;
  tool.environment = systemToolEnvironment_;
  RunDetachedLine(commandLine, tool);
}

bool WindowActivationHost::HasAdbInterface() { return ::HasAdbInterface(); }

bool WindowActivationHost::IsProductInstalled(const wchar_t* name) { return ::IsProductInstalled(name); }

WindowActivationHost::WindowActivationHost(HWND window, ActivationEventSink events, std::wstring toolFolderParent)
    : window_(window), events_(events), toolFolderParent_(std::move(toolFolderParent)) {}

WindowActivationHost::~WindowActivationHost() { RemoveToolFolder(); }

std::string WindowActivationHost::MakeToolFolder() {
  RemoveToolFolder();
  const std::wstring parent = toolFolderParent_.empty() ? ProgramDataFolder() : toolFolderParent_;
  auto folder = std::make_unique<PrivateToolFolder>();
  if (!folder->Create(parent)) return std::string();
  toolFolder_ = folder.release();
  // A folder that cannot be named goes at the way out like any other.
  return AnsiPathOf(toolFolder_->path());
}

std::string WindowActivationHost::ShortPathOf(const std::string& path) { return ShortPathOfAnsi(path); }

bool WindowActivationHost::PlaceTool(std::uint16_t number, const wchar_t* type, const std::string& fileName) {
  if (toolFolder_ == nullptr || !toolFolder_->PlaceTool(number, type, AnsiToWide(fileName))) return false;
  if (++placedTools_ == std::size(kEmbeddedTools)) toolFolderSlot_ = Publish(toolFolder_);
  return true;
}

void WindowActivationHost::RemoveToolFolder() {
  if (toolFolder_ == nullptr) return;
  ++g_removalsUnderWay;
  bool ours = true;
  if (toolFolderSlot_ >= 0) {
    PrivateToolFolder* expected = toolFolder_;
    ours = g_unfinishedRuns[toolFolderSlot_].compare_exchange_strong(expected, nullptr);
  }
  if (ours) {
    toolFolder_->Remove(kToolFolderRemovalBoundMs);
    delete toolFolder_;
  }  // otherwise the exit has taken it over, and the process ends with it
  toolFolder_ = nullptr;
  toolFolderSlot_ = -1;
  placedTools_ = 0;
  adbEnvironment_.clear();
  --g_removalsUnderWay;
}

std::wstring WindowActivationHost::ToWide(const std::string& ansi) { return AnsiToWide(ansi); }

void WindowActivationHost::Pause(unsigned milliseconds) { Sleep(milliseconds); }

void WindowActivationHost::SendStatus(StatusCode code, std::wstring text) {
  DeliverStatus(window_, code, std::move(text));
}

void WindowActivationHost::RaiseEvent(std::uint32_t eventKey, const char* errorText) {
  if (events_ != nullptr) events_(eventKey, errorText);
}

unsigned int RunActivationForWindow(HWND window, ActivationEventSink events, const std::wstring& toolFolderParent) {
  WindowActivationHost host(window, events, toolFolderParent);
  RunActivation(host);
  return 0;
}

void RemoveToolFoldersOfUnfinishedRuns() {
  const ULONGLONG start = GetTickCount64();
  const auto left = [start]() -> unsigned {
    const ULONGLONG spent = GetTickCount64() - start;
    return spent < kToolFolderRemovalAtExitMs ? static_cast<unsigned>(kToolFolderRemovalAtExitMs - spent) : 0;
  };
  // The one decision: from here on the worker starts nothing, and what it started is running now.
  StopStartingCommands();
  for (std::atomic<PrivateToolFolder*>& slot : g_unfinishedRuns) {
    PrivateToolFolder* folder = slot.exchange(nullptr);
    if (folder == nullptr) continue;
    // No time for a kill-server and the server's own shutdown: the programs of our folder end now.
    // A client that was starting its server as it was ended may have started it just before: the
    // folder is looked at again until nothing of it runs.
    while (folder->EndProgramsRunningFromIt(left()) > 0 && left() > 0) {
    }
    folder->Remove(left());
  }
  while (g_removalsUnderWay.load() > 0 && left() > 0) Sleep(20);
}
