// The activation sequence: from "is an ADB interface there at all" to a running shell server of the
// assistant on the phone, one status line per step. Everything it touches outside itself goes
// through ActivationHost, so the decisions run the same against the real system and against fakes.
#pragma once
#include <chrono>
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

  // Set once the run has sent its final status.
  bool finalStatusSent = false;
};

// Runs one activation from start to its single final status (and the event of its outcome). No
// exception leaves it: should anything throw before the final status, the run ends with a Failed
// status (and no event), so the window never waits for an end that does not come.
void RunActivation(ActivationHost& host) noexcept;

// Sends one status line. A final status is preceded by a detached kill-server of the private adb
// server, with this run's tools when they are in place, and by emptying AdbPath: the path lives no
// longer than the run's folder, which goes once the run has ended. The text is cut to 4095
// characters.
void PostStatus(ActivationHost& host, StatusCode code, std::wstring text);

// Fixed numbers of the sequence.
constexpr int kFirstProbePort = 5037;
constexpr int kLastProbePort = 5051;
constexpr int kProbePortStep = 2;
constexpr unsigned kPauseAfterMissedProbeMs = 2000;
constexpr int kShellServerAttempts = 20;
constexpr unsigned kPauseAfterAppStartMs = 500;
constexpr unsigned kPauseAfterServerStartMs = 1000;
constexpr std::size_t kMaxStatusText = 4095;
constexpr std::size_t kWideFieldCapacity = 260;  // wide serial and wide model buffers
