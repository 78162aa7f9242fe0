// The host command runner: starts programs from printf-style command lines (ANSI code page,
// %s a byte string, %d an int, at most 4095 bytes of text; longer text is cut off).
#pragma once
#include <string>

#include "engine/command_runner.h"

// Starts the command line with its window hidden and returns once the process has been started.
// Nothing is reported back.
void RunDetached(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Starts the command line with its standard output on a pipe and collects that output while the
// child runs, for at most 100000 ms in all. Returns once the child has ended and the pipe is
// empty (a grandchild that keeps the pipe open does not hold the call up), or when the time is
// up; the child is never stopped. The output is trimmed of ASCII white space at both ends; a NUL
// byte drops the rest of the piece it arrived in. Standard error is discarded and the exit code is
// not read. True when the process was started; false (output empty) when the pipe or the process
// could not be created.
bool RunCaptured(std::string& output, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The same for a finished command line (cut to 4095 bytes).
void RunDetachedLine(const std::string& commandLine);
bool RunCapturedLine(std::string& output, const std::string& commandLine);

// Longest wait for a captured command.
constexpr unsigned long kCaptureTimeoutMs = 100000;

// The runner above as a CommandRunner.
class SystemCommandRunner : public CommandRunner {
 public:
  void RunDetached(const std::string& commandLine) override { RunDetachedLine(commandLine); }
  bool RunCaptured(std::string& output, const std::string& commandLine) override {
    return RunCapturedLine(output, commandLine);
  }
};
