// Fault scenarios of whole activation runs under Wine: the real worker, command runner and toolkit,
// the embedded phone simulator extracted into a temporary folder of the test, and a window that
// receives the status messages. Each scenario must end in a defined final status, with nothing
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
#include <vector>

#include "adb_interface.h"
#include "e2e_support.h"
#include "engine/activation_host_win.h"
#include "engine/device_toolkit.h"
#include "engine/toolkit_data.h"
#include "resource.h"
#include "wine_test_support.h"

namespace {

using Lines = std::vector<std::string>;

const char kDeviceLine[] = "2 [√] 检查到设备(TARVO7F3A9C21 - Tarvo Phone T1)\n\n";
const char kSucceeded[] =
    "0 [√] 激活成功，可以使用普通脚本，但是注意重启手机后需要再次激活！！！（请断开USB连接再使用!!）\n\n";
const char kPackageMissing[] =
    "1 [×] 找不到Tarvo助手，请保证安装Tarvo助手免root版，并保证应用包名正确，下载链接见引导部分\n\n";
const char kTempUnusable[] =
    "1 [×] 临时文件夹的路径太长或含有无法识别的字符，无法放置adb工具，请把TEMP环境变量改为较短的英文路径后重试\n\n";
const char kAdbNotWritable[] = "1 [×] 无法写入adb工具，请关闭正在使用adb的程序（如其他手机助手）后重试\n\n";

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

// Ends the processes whose program lies inside `folder` (a scratch folder of this test): the
// simulator's daemons and a command left hanging. Returns how many were ended.
int EndProcessesUnder(const std::wstring& folder) {
  int ended = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  const std::wstring prefix = Lower(folder);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                 entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t image[32768] = {};
    DWORD length = 32768;
    if (QueryFullProcessImageNameW(process, 0, image, &length) &&
        Lower(std::wstring(image, length)).compare(0, prefix.size(), prefix) == 0) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
      ++ended;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return ended;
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
    if (AdbPath[0] != '\0') phone_.Stop(AdbPath);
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
  EXPECT_EQ(statuses[statuses.size() - 2], "2 [√] 检查到设备(TARVO7F3A9C21 - )\n\n");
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

// An adb command that never ends (the model query): the runner gives up after its 100 s bound, the
// model stays empty and the run goes on to success. The hanging command is left running, as the
// runner never stops a child; the test ends it.
TEST_F(FaultRun, CommandThatNeverEndsIsBoundedAndTheRunGoesOn) {
  UserTempFolder temp(L"tarvo-hang");
  double seconds = Run("hang_command=getprop");
  std::printf("run with a model query that never ends: %.1f s\n", seconds);
  Lines statuses = CheckedStatuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "2 [√] 检查到设备(TARVO7F3A9C21 - )\n\n"), statuses.end());
  EXPECT_EQ(statuses.back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  EXPECT_GE(seconds, 99.0) << "the wait ended before its bound";
  EXPECT_LT(seconds, 160.0) << "the wait outlasted its bound";
  EXPECT_GE(EndProcessesUnder(temp.folder()), 1) << "the hanging command was still running";
}

// A temporary folder with blanks in its path (a user name with a blank): every adb command line
// names the extracted adb.exe exactly, in quotes, and the run succeeds.
TEST_F(FaultRun, TemporaryFolderWithBlanks) {
  UserTempFolder temp(L"tarvo user with blanks");
  Run("");
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  EXPECT_EQ(Wide(AdbPath), temp.folder() + L"\\\\adb.exe");
  Lines log = CommandLog();
  ASSERT_FALSE(log.empty());
  for (const std::string& line : log) {
    EXPECT_EQ(line.compare(0, std::strlen(AdbPath) + 2, "\"" + std::string(AdbPath) + "\""), 0) << line;
  }
}

// A temporary folder named in the ANSI code page: a Chinese user name under a Chinese system locale
// (the CTest entry runs this with LC_ALL=zh_CN.UTF-8, code page 936). The path reaches adb as its
// code-page bytes and the run succeeds.
TEST_F(FaultRun, ChineseUserNameUnderChineseCodePage) {
  if (GetACP() != 936) GTEST_SKIP() << "needs the Chinese code page (LC_ALL=zh_CN.UTF-8), have " << GetACP();
  UserTempFolder temp(L"用户 张三\\");
  CreateDirectoryW((temp.folder() + L"Temp").c_str(), nullptr);
  SetEnvironmentVariableW(L"TMP", (temp.folder() + L"Temp").c_str());
  SetEnvironmentVariableW(L"TEMP", (temp.folder() + L"Temp").c_str());
  Run("");
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  EXPECT_EQ(Wide(AdbPath), temp.folder() + L"Temp\\\\adb.exe");
  EXPECT_NE(std::string(AdbPath).find("\xD3\xC3\xBB\xA7"), std::string::npos) << "用户 in code page 936";
}

// The same Chinese name under a Western code page (1252) cannot be written in ANSI at all: the
// folder is named by its short form (Wine, like Windows, gives it a plain ASCII short name), the
// tools go there and the run succeeds.
TEST_F(FaultRun, ChineseUserNameUnderWesternCodePage) {
  if (GetACP() == 936) GTEST_SKIP() << "runs under a code page without Chinese";
  UserTempFolder temp(L"用户 张三");
  double seconds = Run("");
  std::printf("run with a temporary folder outside the code page: %.1f s, AdbPath \"%s\"\n", seconds, AdbPath);
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  const std::string adbPath = AdbPath;
  EXPECT_EQ(adbPath.find('?'), std::string::npos) << adbPath;
  EXPECT_NE(adbPath.find('~'), std::string::npos) << adbPath;
  // The short path names the folder of the Chinese name: the tools are there.
  const std::wstring dir = temp.folder() + L"\\";
  for (const wchar_t* file : {L"adb.exe", L"AdbWinApi.dll", L"AdbWinUsbApi.dll"}) {
    EXPECT_NE(GetFileAttributesW((dir + file).c_str()), INVALID_FILE_ATTRIBUTES) << ToUtf8(file);
  }
  ASSERT_FALSE(CommandLog().empty());
  EXPECT_EQ(CommandLog().front().compare(0, adbPath.size() + 2, "\"" + adbPath + "\""), 0);
}

// A Chinese name under a Western code page without a short form (on Windows: a volume with short
// names turned off; here: TEMP names a folder that does not exist, which has no short form either):
// the run ends at once with the line that tells the user to change TEMP, and acts on no mangled
// path.
TEST_F(FaultRun, ChineseUserNameWithoutShortFormUnderWesternCodePage) {
  if (GetACP() == 936) GTEST_SKIP() << "runs under a code page without Chinese";
  UserTempFolder temp(L"tarvo-no-short-form");
  const std::wstring missing = temp.folder() + L"\\用户 李四";
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  SetEnvironmentVariableW(L"TEMP", missing.c_str());
  double seconds = Run("");
  Lines statuses = CheckedStatuses();
  EXPECT_EQ(statuses.back(), kTempUnusable);
  EXPECT_EQ(RecordedEvents(), Lines{"1003 5"});
  EXPECT_EQ(AdbPath[0], '\0');
  EXPECT_TRUE(CommandLog().empty()) << "no adb command ran";
  EXPECT_LT(seconds, 10.0) << "the run ended at once";
}

// A temporary folder too long for the adb path even in its short form (each level is already an
// 8.3 name): the run ends at once with the line that tells the user to shorten TEMP.
TEST_F(FaultRun, TemporaryFolderTooLongEvenInShortForm) {
  UserTempFolder temp(L"tarvo-long");
  std::wstring folder = temp.folder();
  while (folder.size() < 300) {
    folder += L"\\abcdefgh";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
  }
  SetEnvironmentVariableW(L"TMP", folder.c_str());
  SetEnvironmentVariableW(L"TEMP", folder.c_str());
  Run("");
  Lines statuses = CheckedStatuses();
  EXPECT_EQ(statuses.back(), kTempUnusable);
  EXPECT_EQ(RecordedEvents(), Lines{"1003 5"});
  EXPECT_EQ(AdbPath[0], '\0') << "no cut path was set";
  EXPECT_TRUE(CommandLog().empty()) << "no adb command ran";
}

// An "adb.exe" of another size in the temporary folder, run by another program (a working adb of
// another version): the file to run is "adb.exe" in the temporary folder, with its libraries beside
// it. Copied there from the embedded tools, made 15 bytes longer, and started so that it holds its
// file (it waits on "hold-the-file" for 10 minutes). Returns the running process.
HANDLE StartAdbOfAnotherSize(PhoneBench& phone, const std::wstring& dir, DWORD& size) {
  if (!ExtractResourceToFile(IDR_ADB_EXE, (dir + L"adb.exe").c_str(), L"EXE") ||
      !ExtractResourceToFile(IDR_ADB_WINAPI_DLL, (dir + L"AdbWinApi.dll").c_str(), L"DLL") ||
      !ExtractResourceToFile(IDR_ADB_WINUSBAPI_DLL, (dir + L"AdbWinUsbApi.dll").c_str(), L"DLL")) {
    return nullptr;
  }
  HANDLE file = CreateFileW((dir + L"adb.exe").c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD written = 0;
  WriteFile(file, "another version", 15, &written, nullptr);
  CloseHandle(file);
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  GetFileAttributesExW((dir + L"adb.exe").c_str(), GetFileExInfoStandard, &attributes);
  size = attributes.nFileSizeLow;

  phone.SetScenario("hang_command=hold-the-file");
  std::wstring line = L"\"" + dir + L"adb.exe\" hold-the-file";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION holder = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &holder)) {
    return nullptr;
  }
  CloseHandle(holder.hThread);
  // The holder is running, and holds its file, once the simulator has logged its command; under
  // load that takes more than a moment, and a run started earlier would find adb.exe free.
  const auto logged = [&] { return phone.CommandLog().find("hold-the-file") != std::string::npos; };
  if (!WaitUntil(20000, [&] { return logged() || WaitForSingleObject(holder.hProcess, 0) != WAIT_TIMEOUT; }) ||
      !logged()) {
    TerminateProcess(holder.hProcess, 1);
    CloseHandle(holder.hProcess);
    return nullptr;
  }
  return holder.hProcess;
}

DWORD FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) ? attributes.nFileSizeLow : 0;
}

DWORD EmbeddedSize(WORD number, const wchar_t* type) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  return resource != nullptr ? SizeofResource(nullptr, resource) : 0;
}

// That adb keeps running through the whole run (taskkill /fi does nothing under Wine; on Windows
// the run's taskkill of "adb*" would end it): our adb.exe cannot be written even after the retries,
// and the run ends with the line that names the cause. No adb command of the run is started, and
// the file in use is left as it was.
TEST_F(FaultRun, RunningAdbOfAnotherSizeInTheTemporaryFolder) {
  UserTempFolder temp(L"tarvo-adb-in-use");
  const std::wstring dir = temp.folder() + L"\\";
  DWORD before = 0;
  HANDLE holder = StartAdbOfAnotherSize(phone_, dir, before);
  ASSERT_NE(holder, nullptr);
  const Lines holderLog = CommandLog();

  double seconds = Run("hang_command=hold-the-file");
  std::printf("run with adb.exe in use: %.1f s\n", seconds);
  EXPECT_EQ(CheckedStatuses().back(), kAdbNotWritable);
  EXPECT_EQ(RecordedEvents(), Lines{"1003 6"});
  EXPECT_EQ(AdbPath[0], '\0') << "AdbPath was not set";
  EXPECT_EQ(CommandLog(), holderLog) << "no adb command of the run started";
  EXPECT_EQ(FileSize(dir + L"adb.exe"), before) << "the file in use was left as it was";
  EXPECT_GE(seconds, 1.9) << "four retries, 500 ms apart";
  EXPECT_LT(seconds, 15.0) << "ended at once, not after the probes";
  EXPECT_EQ(WaitForSingleObject(holder, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the holder still runs";
  TerminateProcess(holder, 1);
  WaitForSingleObject(holder, 5000);
  CloseHandle(holder);
}

// The same, but the program holding adb.exe ends just after the first write failed (as when the
// run's own taskkill of "adb*" lands a moment late on Windows): a retry writes our adb.exe, and the
// run succeeds with it.
TEST_F(FaultRun, AdbOfAnotherSizeEndsWhileTheRunWaits) {
  UserTempFolder temp(L"tarvo-adb-ends");
  const std::wstring dir = temp.folder() + L"\\";
  DWORD before = 0;
  HANDLE holder = StartAdbOfAnotherSize(phone_, dir, before);
  ASSERT_NE(holder, nullptr);

  // The real host, but the first failed write of adb.exe ends the holder, as the taskkill would.
  struct Host : WindowActivationHost {
    Host(HWND window, HANDLE process) : WindowActivationHost(window, &RecordEvent), holder(process) {}
    bool ExtractResourceToFile(std::uint16_t number, const std::wstring& path, const wchar_t* type) override {
      bool written = WindowActivationHost::ExtractResourceToFile(number, path, type);
      if (number == IDR_ADB_EXE && !written && ++failedAdbWrites == 1) {
        TerminateProcess(holder, 1);
        WaitForSingleObject(holder, 5000);
      }
      return written;
    }
    HANDLE holder;
    int failedAdbWrites = 0;
  };
  int failedAdbWrites = 0;
  Run("", [&](HWND window) {
    Host host(window, holder);
    RunActivation(host);
    failedAdbWrites = host.failedAdbWrites;
    return 0u;
  });
  EXPECT_EQ(failedAdbWrites, 1) << "the first write failed, a retry succeeded";
  EXPECT_EQ(CheckedStatuses().back(), kSucceeded);
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  EXPECT_EQ(FileSize(dir + L"adb.exe"), EmbeddedSize(IDR_ADB_EXE, L"EXE")) << "our adb.exe was written";
  CloseHandle(holder);
}

// An "adb.exe" of another size that is no program at all and is held open by another program (no
// write sharing): it cannot be replaced, and rather than run that file (or nothing) through eight
// probes, the run ends with the line that names the cause. No adb command is started.
TEST_F(FaultRun, BrokenAdbOfAnotherSizeHeldOpen) {
  UserTempFolder temp(L"tarvo-adb-held");
  const std::wstring adb = temp.folder() + L"\\adb.exe";
  HANDLE file = CreateFileW(adb.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "not a program", 13, &written, nullptr);
  double seconds = Run("");
  CloseHandle(file);
  std::printf("run with a broken adb.exe held open: %.1f s\n", seconds);
  Lines statuses = CheckedStatuses();
  EXPECT_EQ(statuses.back(), kAdbNotWritable);
  EXPECT_EQ(RecordedEvents(), Lines{"1003 6"});
  EXPECT_EQ(FileSize(adb), 13u);
  EXPECT_TRUE(CommandLog().empty());
  EXPECT_LT(seconds, 15.0) << "ended at once, not after the probes";
}

}  // namespace
