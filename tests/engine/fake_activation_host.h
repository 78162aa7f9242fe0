// An ActivationHost that records everything the sequence does, in order, and answers captured
// commands from a script. Its clock moves only by the pauses and by captureMs per captured command.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/activation_host.h"

class FakeActivationHost : public ActivationHost {
 public:
  // Answer to a captured command line; std::nullopt when the command cannot be started.
  using Answer = std::function<std::optional<std::string>(const std::string& commandLine)>;

  FakeActivationHost();

  // The record: "detached <line>", "captured <line>", "system <program> <line>", "pause <ms>",
  // "tool folder", "place <n> <file name> <type>", "status <code> <text>",
  // "event <key> <error text or (none)>", and "refused <line>" for a command after a close. Wide
  // texts as UTF-8.
  std::vector<std::string> log;
  std::vector<std::string> productQueries;

  bool hasInterface = true;
  std::vector<std::wstring> installedProducts;
  // What MakeToolFolder gives ("" when the folder cannot be made or named), and ShortPathOf.
  std::string toolFolder = "C:\\ProgramData\\TarvoTool-adb-1";
  std::string shortPath;
  Answer answer;
  // How long each captured command takes on the fake clock.
  unsigned captureMs = 0;
  // Result of each PlaceTool call, by resource number; null: every tool is placed.
  std::function<bool(std::uint16_t number)> placeSucceeds;
  // The window is closed once this many commands have started: every later one is refused (a
  // captured one counts as not started), as the closing process lets none start. -1: never.
  int closeAfterCommands = -1;
  // AdbPath as it was when the final status reached the window.
  std::string adbPathAtFinalStatus = "(no final status)";

  // The healthy phone's answers, for scripts to fall back on.
  static std::optional<std::string> Healthy(const std::string& commandLine);

  void RunDetached(const std::string& commandLine) override;
  bool RunCaptured(std::string& output, const std::string& commandLine) override;
  void RunSystemTool(const char* program, const std::string& commandLine) override;
  bool HasAdbInterface() override { return hasInterface; }
  bool IsProductInstalled(const wchar_t* name) override;
  std::string MakeToolFolder() override;
  std::string ShortPathOf(const std::string&) override { return shortPath; }
  bool PlaceTool(std::uint16_t number, const wchar_t* type, const std::string& fileName) override;
  std::wstring ToWide(const std::string& ansi) override;
  void Pause(unsigned milliseconds) override;
  std::uint64_t NowMs() override { return nowMs; }
  void SendStatus(StatusCode code, std::wstring text) override;
  void RaiseEvent(std::uint32_t eventKey, const char* errorText) override;

  // Entries of the log that begin with prefix.
  std::vector<std::string> Entries(const std::string& prefix) const;
  // The clock when the first entry that begins with prefix was recorded (-1: none did).
  long long ClockAt(const std::string& prefix) const;
  // The clock at every entry that begins with prefix, in order.
  std::vector<long long> ClocksAt(const std::string& prefix) const;
  unsigned totalPauseMs = 0;
  std::uint64_t nowMs = 0;

 private:
  void Record(std::string entry);
  // Records the start of a command; false (recorded as refused) once the window is closed.
  bool Start(const std::string& entry, const std::string& commandLine);
  int commandsStarted_ = 0;
  std::vector<std::uint64_t> clock_;  // nowMs at each entry of the log
};

std::string Utf8(const std::wstring& text);
