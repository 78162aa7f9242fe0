// The activation sequence wired to the real system: command runner, toolkit, Sleep, the status
// message to a window, and an event sink.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "engine/activation_host.h"
#include "engine/host_commands.h"

using ActivationEventSink = void (*)(std::uint32_t eventKey, const char* errorText);

// Sends WM_ACTIVATION_STATUS with a heap copy of text to the window, blocking until the window has
// handled it; the window then owns the object. When the message was not handled (the window is
// gone), the object is freed here and false is returned. A text that cannot be allocated goes as
// a null pointer.
bool DeliverStatus(HWND window, StatusCode code, std::wstring text);

class PrivateToolFolder;

// The host's tool folder goes under toolFolderParent ("" means %ProgramData%). Destroying the host
// is the run's way out: its tool folder is then removed, once the adb server that the final
// kill-server stopped has let go of it (within kToolFolderRemovalBoundMs).
class WindowActivationHost : public ActivationHost {
 public:
  WindowActivationHost(HWND window, ActivationEventSink events, std::wstring toolFolderParent = std::wstring());
  ~WindowActivationHost() override;
  WindowActivationHost(const WindowActivationHost&) = delete;
  WindowActivationHost& operator=(const WindowActivationHost&) = delete;
  void RunDetached(const std::string& commandLine) override;
  bool RunCaptured(std::string& output, const std::string& commandLine) override;
  void RunSystemTool(const char* program, const std::string& commandLine) override;
  bool HasAdbInterface() override;
  bool IsProductInstalled(const wchar_t* name) override;
  std::string MakeToolFolder() override;
  std::string ShortPathOf(const std::string& path) override;
  bool PlaceTool(std::uint16_t number, const wchar_t* type, const std::string& fileName) override;
  std::wstring ToWide(const std::string& ansi) override;
  void Pause(unsigned milliseconds) override;
  void SendStatus(StatusCode code, std::wstring text) override;
  void RaiseEvent(std::uint32_t eventKey, const char* errorText) override;

 private:
  void RemoveToolFolder();
  // Where adb runs: AdbPath as the program, from the folder it lies in, with the environment of
  // the run's children (TEMP and TMP in that folder). False while AdbPath is empty.
  bool AdbSurroundings(CommandSurroundings& surroundings);

  HWND window_;
  ActivationEventSink events_;
  std::wstring toolFolderParent_;
  // This run's, from MakeToolFolder on. Owned here, unless an exit during the run has taken it over
  // (through its slot): it is then never freed here, as the process ends with it.
  PrivateToolFolder* toolFolder_ = nullptr;
  std::size_t placedTools_ = 0;
  int toolFolderSlot_ = -1;                  // where an exit during the run finds it
  std::wstring adbEnvironment_;              // made once the tools are in place
  std::wstring systemToolEnvironment_;
};

// One activation run reporting to `window`, its events going to `events` (may be null), its tools
// in a private folder under toolFolderParent ("" means %ProgramData%). Returns 0 once the run's
// tool folder is removed.
unsigned int RunActivationForWindow(HWND window, ActivationEventSink events,
                                    const std::wstring& toolFolderParent = std::wstring());

// For a process that ends while a run is still under way (its worker is about to be ended with the
// process): first stops every later start of a command (StopStartingCommands), so that the worker
// starts nothing more from here on, then ends the programs running from that run's tool folder
// (its adb server and clients), removes the folder, and waits for folders that finished runs are
// still removing; all within kToolFolderRemovalAtExitMs, so that closing stays quick. What cannot
// go in that time is left to the next start-up.
void RemoveToolFoldersOfUnfinishedRuns();
