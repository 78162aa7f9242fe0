// The command runner against a small child program, under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <string>

#include "engine/host_commands.h"
#include "engine/tool_environment.h"
#include "wine_test_support.h"

namespace {

std::string Child() { return ProgramFolder() + "capture_child.exe"; }

std::string Captured(const std::string& arguments, bool* started = nullptr) {
  std::string output = "left over";
  bool ok = RunCaptured(output, "\"%s\" %s", Child().c_str(), arguments.c_str());
  if (started) *started = ok;
  return output;
}

std::string Letters(std::size_t n) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(RunCaptured, TrimsTheOutputAtBothEnds) {
  bool started = false;
  EXPECT_EQ(Captured("text \"\\r\\n  two words \\r\\n\"", &started), "two words");
  EXPECT_TRUE(started);
  EXPECT_EQ(Captured("text \"\xC4\xA3\\r\\n\""), "\xC4\xA3");  // ANSI bytes unconverted
}

TEST(RunCaptured, ReadsOutputOfAnySizeWhole) {
  for (std::size_t size : {700u, 3u * 512u, 65536u, 1024u * 1024u}) {
    std::string output = Captured("bytes " + std::to_string(size));
    EXPECT_EQ(output.size(), size);
    EXPECT_TRUE(output == Letters(size)) << size << " bytes";
  }
}

TEST(RunCaptured, NulEndsItsPiece) { EXPECT_EQ(Captured("nul"), std::string(10, 'n')); }

TEST(RunCaptured, StandardErrorIsDiscarded) {
  bool started = false;
  EXPECT_EQ(Captured("stderr", &started), "");
  EXPECT_TRUE(started);
}

TEST(RunCaptured, ProgramThatDoesNotExist) {
  std::string output = "left over";
  EXPECT_FALSE(RunCaptured(output, "\"%s\" text x", (ProgramFolder() + "no_such_program.exe").c_str()));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(RunCaptured(output, "%s", ""));
}

TEST(RunCaptured, CommandLineIsCutTo4095Bytes) {
  std::string prefix = "\"" + Child() + "\" cmdline ";
  std::string filler(4200, 'f');
  std::string output;
  ASSERT_TRUE(RunCaptured(output, "%s%s", prefix.c_str(), filler.c_str()));
  EXPECT_EQ(output.size(), 4095u);
  EXPECT_EQ(output, (prefix + filler).substr(0, 4095));
}

TEST(RunCaptured, GrandchildHoldingTheOutputDoesNotHoldTheCallUp) {
  std::string output = Captured("grandchild");
  DWORD pid = std::strtoul(output.c_str(), nullptr, 10);
  ASSERT_NE(pid, 0u) << output;
  // The call came back while the grandchild still runs with the pipe in hand.
  HANDLE grandchild = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(grandchild, 0);
  CloseHandle(grandchild);
}

// Output past 16 MiB is no answer: the capture fails, keeps nothing, and reads the pipe to its end
// so that the child never blocks in a write (it goes on to make its file).
TEST(RunCaptured, OutputPastItsCapFailsTheCaptureAndIsDrained) {
  const std::string folder = MakeScratchFolder("tarvo-engine-flood");
  const std::string written = folder + "written";
  PROCESS_MEMORY_COUNTERS before = {};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
  std::string output = "left over";
  EXPECT_FALSE(RunCaptured(output, "\"%s\" bytes %u \"%s\"", Child().c_str(), 64u * 1024u * 1024u, written.c_str()));
  PROCESS_MEMORY_COUNTERS after = {};
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after));
  EXPECT_EQ(output, "");
  EXPECT_NE(GetFileAttributesA(written.c_str()), INVALID_FILE_ATTRIBUTES) << "the child was held up in a write";
  // Keeping the 64 MiB would take at least that much more; the cap's string takes at most 32 MiB.
  EXPECT_LT(after.PeakPagefileUsage - before.PeakPagefileUsage, 40u * 1024u * 1024u);
  RemoveTree(folder);
}

TEST(RunCaptured, WaitsForACommandThatTakesAWhile) { EXPECT_EQ(Captured("sleep 1500"), "slept"); }

TEST(RunDetached, StartsTheCommandWithoutWaiting) {
  std::string folder = MakeScratchFolder("tarvo-engine-detached");
  std::string marker = folder + "marker";
  RunDetached("\"%s\" touch \"%s\"", Child().c_str(), marker.c_str());
  EXPECT_TRUE(WaitUntil(60000, [&marker] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }));
  RunDetached("\"%s\" text x", (folder + "no_such_program.exe").c_str());  // no sign, no harm
  RemoveTree(folder);
}

// A command names its program by full path, whatever the command line's first word says, and runs
// in the folder and with exactly the environment it is given.
TEST(RunCapturedLine, RunsTheGivenProgramInItsSurroundings) {
  const std::string folder = MakeScratchFolder("tarvo-engine-surroundings");
  CommandSurroundings surroundings;
  surroundings.program = Child();
  surroundings.directory = folder.substr(0, folder.size() - 1);
  surroundings.environment = EnvironmentBlock({L"SystemRoot=C:\\windows", L"TARVO_GIVEN=1"});
  SetEnvironmentVariableA("TARVO_PARENT_ONLY", "1");
  std::string output;
  EXPECT_TRUE(RunCapturedLine(output, "no-such-program surroundings", surroundings));
  SetEnvironmentVariableA("TARVO_PARENT_ONLY", nullptr);
  EXPECT_EQ(output.rfind("cwd=" + surroundings.directory + "\n", 0), 0u) << output;
  EXPECT_NE(output.find("\nTARVO_GIVEN=1\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("TARVO_PARENT_ONLY"), std::string::npos) << output;
  RemoveTree(folder);
}

// Once starting is stopped (a close during a run), no command starts, captured or detached, until
// it is allowed again.
TEST(StopStartingCommands, NoCommandStartsUntilAllowedAgain) {
  const std::string folder = MakeScratchFolder("tarvo-engine-stopped");
  struct AllowAgain {
    ~AllowAgain() { AllowStartingCommands(); }
  };
  std::string output = "left over";
  bool started = true;
  {
    AllowAgain allowAgain;
    StopStartingCommands();
    started = RunCaptured(output, "\"%s\" text x", Child().c_str());
    RunDetached("\"%s\" touch \"%s\"", Child().c_str(), (folder + "refused").c_str());
  }
  EXPECT_FALSE(started);
  EXPECT_EQ(output, "");
  EXPECT_EQ(Captured("text y"), "y");
  RunDetached("\"%s\" touch \"%s\"", Child().c_str(), (folder + "allowed").c_str());
  EXPECT_TRUE(WaitUntil(60000, [&] { return GetFileAttributesA((folder + "allowed").c_str()) != INVALID_FILE_ATTRIBUTES; }));
  EXPECT_EQ(GetFileAttributesA((folder + "refused").c_str()), INVALID_FILE_ATTRIBUTES);
  RemoveTree(folder);
}

}  // namespace
