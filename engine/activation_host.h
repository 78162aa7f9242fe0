// What an activation run reaches outside itself: ActivationHost, and PostStatus, the one way a run
// sends a line to its window. The real system (WindowActivationHost) and the tests' fakes stand
// behind the same seam.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/activation_status.h"
#include "engine/command_runner.h"

// Its RunDetached and RunCaptured run adb command lines (the program named by AdbPath, in the run's
// surroundings); none runs while AdbPath is empty.
class ActivationHost : public CommandRunner {
 public:
  // Starts one of the system's own tools (program: its file name in the system folder), detached,
  // with the command line as it is.
  virtual void RunSystemTool(const char* program, const std::string& commandLine) = 0;
  // Toolkit probes.
  virtual bool HasAdbInterface() = 0;
  virtual bool IsProductInstalled(const wchar_t* name) = 0;
  // Makes this run's private folder for the adb tools and gives its path in the ANSI code page,
  // without a final backslash ("" when it cannot be made or cannot be named in that code page), and
  // the short (8.3) form of a path ("" when there is none).
  virtual std::string MakeToolFolder() = 0;
  virtual std::string ShortPathOf(const std::string& path) = 0;
  // Writes resource (number, type) as fileName into the run's folder, checks that the file holds
  // exactly its bytes and holds it open against writing and deleting for the rest of the run; false
  // when it cannot (no partial or foreign file is ever left to run).
  virtual bool PlaceTool(std::uint16_t number, const wchar_t* type, const std::string& fileName) = 0;
  // ANSI code page to wide text.
  virtual std::wstring ToWide(const std::string& ansi) = 0;
  // Pauses, a steady clock in milliseconds (for the pauses that end early), and the two sinks.
  virtual void Pause(unsigned milliseconds) = 0;
  virtual std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  virtual void SendStatus(StatusCode code, std::wstring text) = 0;
  virtual void RaiseEvent(std::uint32_t eventKey, const char* errorText) = 0;
};

// The longest status text the window is sent.
constexpr std::size_t kMaxStatusText = 4095;

// Sends one status line, cut to kMaxStatusText characters. It does nothing else: how a run ends
// (its final kill-server, its path) is the run's own business.
void PostStatus(ActivationHost& host, StatusCode code, std::wstring text);
