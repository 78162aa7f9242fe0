// Helpers shared by the engine's Wine tests: paths of the bench programs, scratch folders in
// %TEMP%, and the phone simulator's state directory.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Folder of the running test program (ANSI), ending in a backslash.
std::string ProgramFolder();
// A fresh, empty folder in %TEMP% whose name begins with prefix; removed by RemoveTree.
std::string MakeScratchFolder(const std::string& prefix);
void RemoveTree(const std::string& folder);
// RemoveTree, tried again for up to 2 s: adb servers that were just stopped may still hold adb.exe.
void RemoveTreeOnceFree(const std::string& folder);
// Whether `condition` holds within `ms`, asked every 50 ms.
bool WaitUntil(DWORD ms, const std::function<bool()>& condition);
bool ReadWholeFile(const std::string& path, std::string& data);
void WriteWholeFile(const std::string& path, const std::string& data);

// The phone simulator of one test: its own state directory, named to the simulator through
// TARVO_PHONE_DIR; the scenario is written there. Stop() kills the simulated adb servers it ran.
class PhoneBench {
 public:
  explicit PhoneBench(const std::string& scenario = "");
  ~PhoneBench();
  void SetScenario(const std::string& scenario);
  std::string CommandLog() const;
  const std::string& folder() const { return folder_; }
  // Stops the servers of every port the system may have started one on, with adbPath, or with a
  // copy of the simulator of its own when that file is gone (a run removes its tools as it ends).
  void Stop(const std::string& adbPath);

 private:
  std::string folder_;
};
