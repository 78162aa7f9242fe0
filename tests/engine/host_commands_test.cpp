// The command runner against a small child program, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "engine/host_commands.h"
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

TEST(RunCaptured, WaitsForACommandThatTakesAWhile) { EXPECT_EQ(Captured("sleep 1500"), "slept"); }

TEST(RunDetached, StartsTheCommandWithoutWaiting) {
  std::string folder = MakeScratchFolder("tarvo-engine-detached");
  std::string marker = folder + "marker";
  RunDetached("\"%s\" touch \"%s\"", Child().c_str(), marker.c_str());
  EXPECT_TRUE(WaitUntil(60000, [&marker] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }));
  RunDetached("\"%s\" text x", (folder + "no_such_program.exe").c_str());  // no sign, no harm
  RemoveTree(folder);
}

}  // namespace
