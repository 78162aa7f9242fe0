// The host command runner as the rest of the engine sees it: finished command lines in, captured
// standard output back. Production runs real processes (RunCaptured/RunDetached); tests put fakes
// in its place.
#pragma once
#include <string>

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Starts the command line and returns at once; nothing is reported back.
  virtual void RunDetached(const std::string& commandLine) = 0;
  // Runs the command line and collects its standard output, trimmed of ASCII white space at both
  // ends. True when the process was started; output is then its output, else empty.
  virtual bool RunCaptured(std::string& output, const std::string& commandLine) = 0;
};

// Asks the phone of that serial for its activation record (through the private adb server at
// AdbPath) and returns the assistant's package name by the record rule; the default package when
// the record is missing or the command cannot be run at all.
std::string ReadAssistantPackage(CommandRunner& runner, const char* serial);
