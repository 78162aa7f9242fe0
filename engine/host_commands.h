// The host command runner: starts programs from printf-style command lines (ANSI code page,
// %s a byte string, %d an int, at most 4095 bytes of text; longer text is cut off).
#pragma once
#include <cstddef>
#include <string>

#include "engine/command_runner.h"

// Where and with what a command runs. An empty field leaves that to the system: the program is then
// the one the command line's first word names, and the child gets this process's environment and
// current folder.
struct CommandSurroundings {
  // The program file, by its absolute path (ANSI code page). The command line is passed on as it is.
  std::string program;
  // An environment block: "NAME=value" entries, each ended by a NUL, and one more NUL at the end.
  std::wstring environment;
  // The child's current folder (ANSI code page).
  std::string directory;
};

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
// could not be created, or when the child printed more than kMaxCapturedOutput bytes (its output is
// then drained to its end, or to the time bound, and dropped, so the child is never held up).
bool RunCaptured(std::string& output, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The same for a finished command line (cut to 4095 bytes), in the given surroundings.
void RunDetachedLine(const std::string& commandLine, const CommandSurroundings& surroundings = CommandSurroundings());
bool RunCapturedLine(std::string& output, const std::string& commandLine,
                     const CommandSurroundings& surroundings = CommandSurroundings());

// From now on no command starts in this process: every later call counts as not started. Returns
// once a start under way has finished, so that every process the runner ever starts exists by then.
// For a process that is closing while a run may still start commands.
void StopStartingCommands();
// Lets commands start again (for tests that go on in the same process after a close).
void AllowStartingCommands();

// Longest wait for a captured command.
constexpr unsigned long kCaptureTimeoutMs = 100000;
// Most output a captured command may print; more makes the capture fail.
constexpr std::size_t kMaxCapturedOutput = 16u * 1024u * 1024u;

// The runner above as a CommandRunner.
class SystemCommandRunner : public CommandRunner {
 public:
  void RunDetached(const std::string& commandLine) override { RunDetachedLine(commandLine); }
  bool RunCaptured(std::string& output, const std::string& commandLine) override {
    return RunCapturedLine(output, commandLine);
  }
};
