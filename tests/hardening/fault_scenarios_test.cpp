// Fault scenarios of whole activation runs under Wine: the real worker, command runner and toolkit,
// the embedded phone simulator extracted into the run's private folder (under a folder of the test
// where the scenario needs one), and a window that receives the status messages. Each scenario must end in a defined final status, with nothing
// left hanging.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adb_interface.h"
#include "e2e_support.h"
#include "engine/activation_host_win.h"
#include "engine/device_toolkit.h"
#include "engine/host_commands.h"
#include "engine/private_tool_folder_win.h"
#include "engine/status_texts.h"
#include "engine/tool_folder_rules.h"
#include "engine/tool_resource_ids.h"
#include "engine/toolkit_data.h"
#include "wine_test_support.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kSucceeded = StatusLine(StatusCode::Succeeded, kTextSucceeded);
const std::string kPackageMissing = StatusLine(StatusCode::Failed, kTextPackageMissing);
const std::string kTempUnusable = StatusLine(StatusCode::Failed, kTextTempUnusable);
// The simulator's phone once it no longer answers the model query.
const std::string kPhoneWithoutModel = StatusLine(StatusCode::Progress, DeviceText(L"TARVO7F3A9C21", L""));

std::wstring Wide(const std::string& ansi) {
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &out[0], n);
  return out;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The running processes whose program lies inside `folder` (only our own children, if asked),
// opened to be waited for and ended. The caller closes the handles.
std::vector<HANDLE> ProcessesUnder(const std::wstring& folder, bool ourChildrenOnly) {
  std::vector<HANDLE> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  const std::wstring prefix = Lower(folder);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (ourChildrenOnly && entry.th32ParentProcessID != GetCurrentProcessId()) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[32768] = {};
    DWORD length = 32768;
    if (QueryFullProcessImageNameW(process, 0, image, &length) &&
        Lower(std::wstring(image, length)).compare(0, prefix.size(), prefix) == 0 &&
        WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      found.push_back(process);
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

// Ends the processes whose program lies inside `folder` (a scratch folder of this test): the
// simulator's daemons and a command left hanging. Returns how many were ended.
int EndProcessesUnder(const std::wstring& folder) {
  const std::vector<HANDLE> processes = ProcessesUnder(folder, false);
  for (HANDLE process : processes) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
  return static_cast<int>(processes.size());
}

// The ids of the running console hosts (Wine's conhost.exe) of this prefix.
std::vector<DWORD> ConsoleHosts() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (Lower(entry.szExeFile) == L"conhost.exe") ids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return ids;
}

// Ends, by their ids, the console hosts that came up since `before` and are still there after a
// few seconds. Wine's host of a console program that was ended from outside can outlive it, with
// this test's output handles: it would hold the test runner's pipe open and the lane's desktop up.
void EndConsoleHostsSince(const std::vector<DWORD>& before) {
  const auto isNew = [&](DWORD id) { return std::find(before.begin(), before.end(), id) == before.end(); };
  const auto newHosts = [&] {
    std::vector<DWORD> found;
    for (DWORD id : ConsoleHosts()) {
      if (isNew(id)) found.push_back(id);
    }
    return found;
  };
  WaitUntil(5000, [&] { return newHosts().empty(); });
  for (DWORD id : newHosts()) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) continue;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

// The folders of our name pattern directly under parent.
std::vector<std::wstring> ToolFoldersUnder(const std::wstring& parent) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(JoinPath(parent, L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    if (IsToolFolderName(entry.cFileName)) found.push_back(JoinPath(parent, entry.cFileName));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

// The worker of a run whose tool folder goes under parent instead of %ProgramData%.
std::function<unsigned int(HWND)> WorkerUnder(const std::wstring& parent) {
  return [parent](HWND window) { return RunActivationForWindow(window, &RecordEvent, parent); };
}

// A temporary folder of the user for one test: <scratch>\<name>\, where name may hold blanks and
// characters of any code page; TMP and TEMP of this process point at it while the object lives.
class UserTempFolder {
 public:
  explicit UserTempFolder(const std::wstring& name) {
    root_ = MakeScratchFolder("tarvo-harden-temp");
    folder_ = Wide(root_) + name;
    CreateDirectoryW((L"\\\\?\\" + folder_).c_str(), nullptr);
    Save(L"TMP", oldTmp_);
    Save(L"TEMP", oldTemp_);
    SetEnvironmentVariableW(L"TMP", folder_.c_str());
    SetEnvironmentVariableW(L"TEMP", folder_.c_str());
  }
  ~UserTempFolder() {
    SetEnvironmentVariableW(L"TMP", oldTmp_.empty() ? nullptr : oldTmp_.c_str());
    SetEnvironmentVariableW(L"TEMP", oldTemp_.empty() ? nullptr : oldTemp_.c_str());
    EndProcessesUnder(Wide(root_));
    for (int attempt = 0; attempt < 20; ++attempt) {
      RemoveTree(root_);
      if (GetFileAttributesA(root_.c_str()) == INVALID_FILE_ATTRIBUTES) break;
      Sleep(100);
    }
  }
  // The folder in wide text, without a final backslash.
  const std::wstring& folder() const { return folder_; }
  const std::string& root() const { return root_; }

 private:
  static void Save(const wchar_t* name, std::wstring& value) {
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    value = length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
  }
  std::string root_;
  std::wstring folder_;
  std::wstring oldTmp_, oldTemp_;
};

class FaultRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(AdbPath, 0, sizeof AdbPath);
    ASSERT_TRUE(AddAdbInterface());
  }
  void TearDown() override {
    if (!CommandLog().empty()) phone_.Stop(AdbPath);
    RemoveAdbInterface();
    RecordedEvents();
  }

  // Runs the worker once with the scenario and returns the time it took.
  double Run(const std::string& scenario,
             const std::function<unsigned int(HWND)>& worker = [](HWND window) {
               return RunActivationForWindow(window, &RecordEvent);
             }) {
    phone_.SetScenario(scenario);
    window_.Clear();
    RecordedEvents();
    ULONGLONG start = GetTickCount64();
    window_.RunWorker(worker);
    return (GetTickCount64() - start) / 1000.0;
  }

  // Every status of the run, and that exactly one final status came, as the last one.
  Lines CheckedStatuses() {
    Lines statuses = window_.Statuses();
    int finals = 0;
    for (const std::string& s : statuses) finals += (s[0] == '0' || s[0] == '1') ? 1 : 0;
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(!statuses.empty() && (statuses.back()[0] == '0' || statuses.back()[0] == '1'));
    return statuses;
  }

  Lines CommandLog() const { return SplitLines(phone_.CommandLog()); }
  // The adb.exe the last run used (AdbPath goes with the run).
  std::string RunAdbPath() const { return AdbPathOfRun(CommandLog()); }

  PhoneBench phone_;
  StatusWindow window_;
};

// The phone is unplugged after the probe found it, as the model query arrives: the model query and
// the record query find no device (adb complains on standard error only), so the device line has
// an empty model and the run ends at the package exit. Plugged in again, the next run succeeds.
TEST_F(FaultRun, PhoneUnpluggedBetweenProbeAndModelQuery) {
  UserTempFolder temp(L"tarvo-unplug");
  Run("unplug_at=getprop");
  Lines statuses = CheckedStatuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], kPhoneWithoutModel);
  EXPECT_EQ(statuses.back(), kPackageMissing);
  EXPECT_EQ(RecordedEvents(), Lines{"1003 1"});
  // No package text from a vanished phone ever reached a command line.
  for (const std::string& line : CommandLog()) EXPECT_EQ(line.find("pm path"), std::string::npos) << line;

  phone_.Stop(AdbPath);
  DeleteFileA((phone_.folder() + "state.ini").c_str());
  Run("");
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
}

// Our own child processes whose program lies inside `folder`, opened to be waited for and ended.
std::vector<HANDLE> ChildrenUnder(const std::wstring& folder) { return ProcessesUnder(folder, true); }

// An adb command that never ends (the model query): the runner gives up after its 100 s bound, the
// model stays empty and the run goes on to success. The runner never stops a child: the query still
// runs once the run has gone on. The test then ends it, so that the run's removal of its folder at
// the end finds the tools let go and takes the folder. (Tools held past the removal's bound are
// ToolFolderRemoval's case below, with a short bound.) The one case that waits the full 100 s.
TEST_F(FaultRun, CommandThatNeverEndsIsBoundedAndTheRunGoesOn) {
  UserTempFolder parent(L"tarvo-hang");
  // Whether the command line of the model query, and `later` lines after it, reached the phone.
  const auto modelQueryAnd = [this](std::ptrdiff_t later) {
    Lines log = CommandLog();
    auto query = std::find_if(log.begin(), log.end(),
                              [](const std::string& line) { return line.find("getprop") != std::string::npos; });
    return query != log.end() && log.end() - query > later;
  };
  bool hangingFound = false, ranOnAfterTheBound = false;
  double seconds = Run("hang_command=getprop", [&](HWND window) {
    std::thread watcher([&] {
      // The model query, which hangs: the one child of ours left running from the run's folder.
      HANDLE hanging = nullptr;
      WaitUntil(120000, [&] {
        if (!modelQueryAnd(0)) return false;
        std::vector<HANDLE> children = ChildrenUnder(parent.folder());
        if (children.size() == 1) hanging = children[0];
        if (hanging == nullptr) {
          for (HANDLE child : children) CloseHandle(child);
        }
        return hanging != nullptr;
      });
      if (hanging == nullptr) return;
      hangingFound = true;
      // The run has gone on once the next command reaches the phone.
      if (WaitUntil(300000, [&] { return modelQueryAnd(1); })) {
        ranOnAfterTheBound = WaitForSingleObject(hanging, 0) == WAIT_TIMEOUT;
      }
      TerminateProcess(hanging, 1);
      WaitForSingleObject(hanging, 5000);
      CloseHandle(hanging);
    });
    unsigned int result = RunActivationForWindow(window, &RecordEvent, parent.folder());
    watcher.join();
    return result;
  });
  std::printf("run with a model query that never ends: %.1f s\n", seconds);
  Lines statuses = CheckedStatuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), kPhoneWithoutModel), statuses.end());
  EXPECT_EQ(statuses.back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  EXPECT_GE(seconds, 99.0) << "the wait ended before its bound";
  EXPECT_LT(seconds, 170.0) << "the wait outlasted its bound";
  EXPECT_TRUE(hangingFound) << "no model query was left hanging";
  EXPECT_TRUE(ranOnAfterTheBound) << "the hanging command was stopped";
  EXPECT_TRUE(ToolFoldersUnder(parent.folder()).empty()) << "the run's folder stayed";
}

// A run's folder whose tools a program still holds when the run removes it: the removal tries
// again until its bound (kToolFolderRemovalBoundMs in a run, short here), then gives up and leaves
// the folder; once the program has let go, the next start-up's removal of leftovers takes it.
TEST(ToolFolderRemoval, ToolsHeldPastTheBoundLeaveTheFolderToTheNextStart) {
  UserTempFolder parent(L"tarvo-held");
  PrivateToolFolder folder;
  ASSERT_TRUE(folder.Create(parent.folder()));
  ASSERT_TRUE(folder.PlaceTool(IDR_ADB_EXE, L"EXE", L"adb.exe"));
  const std::wstring path = folder.path();
  // Held as a running program holds its image: open, and not to be deleted.
  HANDLE holder = CreateFileW((path + L"\\adb.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const unsigned boundMs = 300;
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(folder.Remove(boundMs));
  EXPECT_GE(GetTickCount64() - start, boundMs) << "gave up before its bound";
  EXPECT_EQ(ToolFoldersUnder(parent.folder()), std::vector<std::wstring>{path});
  CloseHandle(holder);
  // (Wine keeps no descriptors on files: the folder's is taken as the one it was made with here.)
  EXPECT_EQ(RemoveLeftoverToolFolders(parent.folder(),
                                      [](HANDLE, Trustee& owner, FolderAccess& access) {
                                        owner = Trustee::kAdministrators;
                                        access = ToolFolderAccess();
                                        return true;
                                      }),
            1);
  EXPECT_TRUE(ToolFoldersUnder(parent.folder()).empty());
}

// The folder the tools go under has blanks in its path: every adb command line names the
// extracted adb.exe exactly, in quotes, and the run succeeds.
TEST_F(FaultRun, ToolFolderWithBlanksInItsPath) {
  UserTempFolder parent(L"tarvo user with blanks");
  Run("", WorkerUnder(parent.folder()));
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  const std::string adb = RunAdbPath();
  const std::wstring adbPath = Wide(adb);
  const std::wstring prefix = parent.folder() + L"\\" + kToolFolderPrefix;
  EXPECT_EQ(adbPath.compare(0, prefix.size(), prefix), 0) << adb;
  Lines log = CommandLog();
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log) {
    EXPECT_EQ(line.compare(0, adb.size() + 2, "\"" + adb + "\""), 0) << line;
  }
  EXPECT_TRUE(ToolFoldersUnder(parent.folder()).empty()) << "the folder went with the run";
}

// A user profile of a Chinese name (the temporary folder in it, here one that cannot even be made
// sense of) no longer matters: the tools go under %ProgramData%, and the run succeeds.
TEST_F(FaultRun, ChineseUserNameOfTheProfileDoesNotMatter) {
  UserTempFolder temp(L"tarvo-profile");
  const std::wstring missing = temp.folder() + L"\\用户 李四\\AppData\\Local\\Temp";
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  SetEnvironmentVariableW(L"TEMP", missing.c_str());
  Run("");
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  const std::wstring programData = ProgramDataFolder() + L"\\";
  EXPECT_EQ(Wide(RunAdbPath()).compare(0, programData.size(), programData), 0) << RunAdbPath();
}

// The tools' folder named in the ANSI code page: a Chinese name under a Chinese system locale (the
// CTest entry runs this with LC_ALL=zh_CN.UTF-8, code page 936). The path reaches adb as its
// code-page bytes and the run succeeds.
TEST_F(FaultRun, ChineseUserNameUnderChineseCodePage) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the Chinese code page (LC_ALL=zh_CN.UTF-8), have " << GetACP();
  UserTempFolder parent(L"用户 张三");
  Run("", WorkerUnder(parent.folder()));
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  const std::wstring prefix = parent.folder() + L"\\" + kToolFolderPrefix;
  EXPECT_EQ(Wide(RunAdbPath()).compare(0, prefix.size(), prefix), 0);
  EXPECT_NE(RunAdbPath().find("\xD3\xC3\xBB\xA7"), std::string::npos) << "用户 in code page 936";
  EXPECT_TRUE(ToolFoldersUnder(parent.folder()).empty());
}

// The same Chinese name under a Western code page (1252) cannot be written in ANSI at all: the
// folder is named by its short form (Wine, like Windows, gives it a plain ASCII short name), the
// tools go there and the run succeeds.
TEST_F(FaultRun, ChineseUserNameUnderWesternCodePage) {
  if (GetACP() == 936) GTEST_SKIP() << "runs under a code page without Chinese";
  UserTempFolder parent(L"用户 张三");
  double seconds = Run("", WorkerUnder(parent.folder()));
  const std::string adbPath = RunAdbPath();
  std::printf("run with a tool folder outside the code page: %.1f s, AdbPath \"%s\"\n", seconds, adbPath.c_str());
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  EXPECT_EQ(adbPath.find('?'), std::string::npos) << adbPath;
  EXPECT_NE(adbPath.find('~'), std::string::npos) << adbPath;
  ASSERT_FALSE(CommandLog().empty());
  EXPECT_EQ(CommandLog().front().compare(0, adbPath.size() + 2, "\"" + adbPath + "\""), 0);
  EXPECT_TRUE(ToolFoldersUnder(parent.folder()).empty());
}

// The tools' folder cannot be made (on Windows also: a Chinese name under a Western code page on a
// volume without short names; here its parent does not exist): the run ends at once with the line
// of an unusable temporary folder, and acts on no mangled path.
TEST_F(FaultRun, ChineseUserNameWithoutAToolFolder) {
  UserTempFolder temp(L"tarvo-no-tool-folder");
  double seconds = Run("", WorkerUnder(temp.folder() + L"\\用户 李四"));
  Lines statuses = CheckedStatuses();
  EXPECT_EQ(statuses.back(), kTempUnusable);
  EXPECT_EQ(RecordedEvents(), Lines{"1003 5"});
  EXPECT_EQ(AdbPath[0], '\0');
  EXPECT_TRUE(CommandLog().empty()) << "no adb command ran";
  EXPECT_LT(seconds, 10.0) << "the run ended at once";
}

// A parent folder whose tool folder comes near the 259-byte limit of the adb path: within it the run
// succeeds; beyond it even in short form (every level added is an 8.3 name already) the run ends at
// once with the line of an unusable temporary folder. Either way no folder is left behind.
TEST_F(FaultRun, ToolFolderNearThePathLimit) {
  const std::size_t toolFolderName = std::wcslen(kToolFolderPrefix) + 2 * kToolFolderRandomBytes;
  struct Case {
    std::size_t adbPathLength;
    bool succeeds;
  } cases[] = {{250, true}, {400, false}};  // short forms save at most about 60 characters here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adbPathLength);
    UserTempFolder temp(L"tarvo-long");
    const std::size_t parentLength = c.adbPathLength - std::strlen("\\adb.exe") - 1 - toolFolderName;
    std::wstring folder = temp.folder();
    ASSERT_LT(folder.size() + 2, parentLength);
    // Levels of at most 8 characters each, the last one at least 1.
    while (parentLength - folder.size() - 1 > 8) {
      folder += L"\\" + std::wstring(std::min<std::size_t>(8, parentLength - folder.size() - 3), L'q');
      ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    }
    folder += L"\\" + std::wstring(parentLength - folder.size() - 1, L'p');
    ASSERT_EQ(folder.size(), parentLength);
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    Run("", WorkerUnder(folder));
    Lines statuses = CheckedStatuses();
    if (c.succeeds) {
      EXPECT_EQ(statuses.back(), kSucceeded);
      EXPECT_EQ(RunAdbPath().size(), c.adbPathLength);
    } else {
      EXPECT_EQ(statuses.back(), kTempUnusable);
      EXPECT_EQ(RecordedEvents(), Lines{"1003 5"});
      EXPECT_EQ(AdbPath[0], '\0') << "no cut path was set";
      EXPECT_TRUE(CommandLog().empty()) << "no adb command ran";
    }
    EXPECT_TRUE(ToolFoldersUnder(folder).empty());
    if (!CommandLog().empty()) phone_.Stop(AdbPath);
    DeleteFileA((phone_.folder() + "commands.log").c_str());
  }
}

DWORD EmbeddedSize(WORD number, const wchar_t* type) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  return resource != nullptr ? SizeofResource(nullptr, resource) : 0;
}

// The embedded bytes of a tool, one byte changed (in the text of the program's DOS stub, which
// nothing reads): the same size, the same program, other bytes.
std::string AlteredCopy(WORD number, const wchar_t* type) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  if (resource == nullptr) return std::string();
  std::string bytes(static_cast<const char*>(LockResource(LoadResource(nullptr, resource))),
                    SizeofResource(nullptr, resource));
  std::size_t stub = bytes.find("This program cannot be run in DOS mode");
  if (stub != std::string::npos) bytes[stub] = 't';
  return bytes;
}

// What an unprivileged program of the user could leave for an elevated run: an adb.exe of the
// embedded size (a working adb, altered) and an AdbWinApi.dll of the embedded size (not a library
// at all), in the temporary folder and in a folder of our name pattern made beforehand. None of them
// is run or loaded, none is deleted or changed: the run makes its own folder, uses its own copies
// and succeeds.
TEST_F(FaultRun, PlantedToolsOfTheRightSizeAreNeverRun) {
  UserTempFolder temp(L"tarvo-planted");
  const std::wstring parent = Wide(temp.root()) + L"tool-parent";
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  const std::wstring premade =
      JoinPath(parent, ToolFolderName(reinterpret_cast<const unsigned char*>("made-beforehand!")));
  ASSERT_TRUE(CreateDirectoryW(premade.c_str(), nullptr));
  const std::string adb = AlteredCopy(IDR_ADB_EXE, L"EXE");
  const std::string library(EmbeddedSize(IDR_ADB_WINAPI_DLL, L"DLL"), 'x');
  ASSERT_FALSE(adb.empty());
  const std::vector<std::string> places = {ToUtf8(temp.folder()), ToUtf8(premade)};
  for (const std::string& place : places) {
    WriteWholeFile(place + "\\adb.exe", adb);
    WriteWholeFile(place + "\\AdbWinApi.dll", library);
  }
  Run("", WorkerUnder(parent));
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  const std::string adbPath = RunAdbPath();
  EXPECT_EQ(adbPath.find(ToUtf8(premade)), std::string::npos) << adbPath;
  Lines log = CommandLog();
  EXPECT_EQ(log.size(), 11u) << "every command of the run";
  for (const std::string& line : log) {
    EXPECT_EQ(line.compare(0, adbPath.size() + 2, "\"" + adbPath + "\""), 0) << "run by another adb.exe: " << line;
  }
  for (const std::string& place : places) {
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile(place + "\\adb.exe", bytes) && bytes == adb) << place;
    EXPECT_TRUE(ReadWholeFile(place + "\\AdbWinApi.dll", bytes) && bytes == library) << place;
  }
  EXPECT_EQ(ToolFoldersUnder(parent), std::vector<std::wstring>{premade}) << "only the planted one is left";
}

// The wizard is closed during a run (no phone: eight probes two seconds apart). Before the process
// ends with its worker, no command may start any more, the programs running from the run's tool
// folder (its adb server) are ended and the folder is removed; the worker, which the test lets go
// on, then starts nothing and ends with its final status.
TEST_F(FaultRun, CloseDuringARunEndsItsProgramsAndRemovesTheFolder) {
  UserTempFolder parent(L"tarvo-close");
  const std::vector<DWORD> consoleHostsBefore = ConsoleHosts();
  std::vector<std::wstring> during;
  bool removedAtClose = false;
  int leftRunning = -1;
  double closeSeconds = 0;
  std::string commandsAtClose;
  Run("connected=0", [&](HWND window) {
    std::thread closer([&] {
      const auto probing = [&] { return phone_.CommandLog().find(" -P 9588 devices") != std::string::npos; };
      if (!WaitUntil(60000, probing)) return;
      during = ToolFoldersUnder(parent.folder());
      const ULONGLONG start = GetTickCount64();
      RemoveToolFoldersOfUnfinishedRuns();
      closeSeconds = (GetTickCount64() - start) / 1000.0;
      commandsAtClose = phone_.CommandLog();
      removedAtClose = ToolFoldersUnder(parent.folder()).empty();
      leftRunning = EndProcessesUnder(parent.folder());
    });
    unsigned int result = RunActivationForWindow(window, &RecordEvent, parent.folder());
    closer.join();
    AllowStartingCommands();  // this test process goes on
    return result;
  });
  EndConsoleHostsSince(consoleHostsBefore);
  std::printf("tool folder removed at the close in %.2f s\n", closeSeconds);
  ASSERT_EQ(during.size(), 1u) << "the run's folder was there during the run";
  EXPECT_TRUE(removedAtClose) << "the folder was removed at the close";
  EXPECT_EQ(leftRunning, 0) << "programs of the folder still ran";
  EXPECT_EQ(phone_.CommandLog(), commandsAtClose) << "a command started after the close";
  EXPECT_EQ(CheckedStatuses().back(), StatusLine(StatusCode::Failed, kTextNoDevice));
  EXPECT_EQ(RecordedEvents(), Lines{"1003 0"});
  EXPECT_TRUE(ToolFoldersUnder(parent.folder()).empty());
}

}  // namespace
