// Whole activation runs under Wine: the real worker on a thread of its own, the real command runner,
// the embedded phone simulator extracted into the run's private folder under %ProgramData%, the
// bench's ADB interface, and a small window that receives the status messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adb_interface.h"
#include "e2e_support.h"
#include "engine/activation_host_win.h"
#include "engine/private_tool_folder_win.h"
#include "engine/status_texts.h"
#include "engine/tool_folder_rules.h"
#include "engine/toolkit_data.h"
#include "wine_test_support.h"

namespace {

using Lines = std::vector<std::string>;

std::string Progress(const std::wstring& text) { return StatusLine(StatusCode::Progress, text); }
std::string Transient(const std::wstring& text) { return StatusLine(StatusCode::Transient, text); }
std::string Failed(const std::wstring& text) { return StatusLine(StatusCode::Failed, text); }
std::string Probe(int port) { return Transient(ProbeText(port)); }
// The simulator's phone, as its device line names it.
const std::string kPhoneLine = Progress(DeviceText(L"TARVO7F3A9C21", L"Tarvo Phone T1"));

bool IsEmptyFolder(const std::string& folder) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") empty = false;
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return empty;
}

// The tools of the run named by adbPath ran from a folder of our pattern right under %ProgramData%,
// and that folder is gone now.
void ExpectToolFolderUsedAndGone(const std::string& adbPath) {
  const std::wstring parent = ProgramDataFolder();
  const std::string programData(parent.begin(), parent.end());
  ASSERT_GT(adbPath.size(), programData.size() + 9) << adbPath;
  EXPECT_EQ(adbPath.compare(0, programData.size() + 1, programData + "\\"), 0) << adbPath;
  EXPECT_EQ(adbPath.compare(adbPath.size() - 8, 8, "\\adb.exe"), 0) << adbPath;
  const std::string folder = adbPath.substr(0, adbPath.size() - 8);
  const std::string name = folder.substr(programData.size() + 1);
  EXPECT_TRUE(IsToolFolderName(std::wstring(name.begin(), name.end()))) << name;
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "still there: " << folder;
}

class ActivationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(AdbPath, 0, sizeof AdbPath);
    temp_ = std::make_unique<ScopedTempFolder>();
    ASSERT_TRUE(AddAdbInterface());
  }
  void TearDown() override {
    phone_.Stop(AdbPath);
    RemoveAdbInterface();
    temp_.reset();
  }

  // Runs the worker with the given scenario; the statuses and events land in window_.
  void Run(const std::string& scenario) {
    phone_.SetScenario(scenario);
    RecordedEvents();
    window_.RunWorker([](HWND window) { return RunActivationForWindow(window, &RecordEvent); });
    commands_ = SplitLines(phone_.CommandLog());
  }

  // The final status's kill-server is detached: waits until it has reached the simulator's log
  // (it never does where adb cannot run), then takes the commands again.
  void AwaitFinalKillServer() {
    const std::string kill = " -P 9588 kill-server";
    EXPECT_TRUE(WaitUntil(60000, [this, &kill] {
      Lines lines = SplitLines(phone_.CommandLog());
      return !lines.empty() && lines.back().size() >= kill.size() &&
             lines.back().compare(lines.back().size() - kill.size(), kill.size(), kill) == 0;
    })) << phone_.CommandLog();
    commands_ = SplitLines(phone_.CommandLog());
  }

  // The command lines the simulator received, without the program path.
  Lines Commands() const {
    Lines out;
    for (const std::string& line : commands_) {
      std::size_t end = line.find("adb.exe\"");
      out.push_back(end == std::string::npos ? line : line.substr(end + 8));
    }
    return out;
  }

  std::unique_ptr<ScopedTempFolder> temp_;
  PhoneBench phone_;
  StatusWindow window_;
  Lines commands_;
};

TEST_F(ActivationRun, HealthyPhone) {
  Run("");
  AwaitFinalKillServer();
  EXPECT_EQ(window_.Statuses(),
            (Lines{Progress(kTextStart), Progress(kTextClosing), Progress(kTextTryPorts), Probe(5037), kPhoneLine,
                   Progress(kTextInstalled), Progress(kTextPreparing),
                   StatusLine(StatusCode::Succeeded, kTextSucceeded)}));
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  // The adb tools went into a private folder, every adb command named them there, and the folder
  // went with the run (AdbPath with it); nothing of them is in the temporary folder.
  EXPECT_STREQ(AdbPath, "");
  const std::string adbPath = AdbPathOfRun(commands_);
  ExpectToolFolderUsedAndGone(adbPath);
  for (const std::string& line : commands_) {
    EXPECT_EQ(line.compare(0, adbPath.size() + 2, "\"" + adbPath + "\""), 0) << line;
  }
  EXPECT_TRUE(IsEmptyFolder(temp_->path()));
  // The kill-servers of our port once the tools are in place and of port 5037 in the first probe
  // are detached: each reaches the phone at some moment after it was started.
  Lines commands = Commands();
  auto ourKill = std::find(commands.begin(), commands.end(), " -P 9588 kill-server");
  ASSERT_NE(ourKill, commands.end()) << phone_.CommandLog();
  commands.erase(ourKill);
  auto probeKill = std::find(commands.begin(), commands.end(), " -P 5037 kill-server");
  ASSERT_NE(probeKill, commands.end()) << phone_.CommandLog();
  EXPECT_GT(probeKill - commands.begin(), 0) << "after the listing on the default port";
  commands.erase(probeKill);
  Lines expected = {" devices -l",
                    " -P 9588 devices",
                    " -P 9588 -s TARVO7F3A9C21 shell getprop ro.product.model",
                    " -P 9588 -s TARVO7F3A9C21 shell \"cat /sdcard/nr_activate.json 2>&1\"",
                    " -P 9588 -s TARVO7F3A9C21 shell pm path com.tarvonoroot",
                    " -P 9588 -s TARVO7F3A9C21 shell \"am start -n com.tarvonoroot/com.tarvoAssistant.View.SplashActivity\"",
                    " -P 9588 -s TARVO7F3A9C21 shell \"sh /data/data/com.tarvonoroot/tengine/noroot/shellserver\"",
                    " -P 9588 -s TARVO7F3A9C21 shell \"sh /data/data/com.tarvonoroot/tengine/noroot/check_shellserver\"",
                    " -P 9588 kill-server"};
  EXPECT_EQ(commands, expected);
}

// An Android emulator on the PC beside the phone: the run takes the phone, says that it left the
// emulator alone, and names the phone in every command for it (adb refuses one that names none).
TEST_F(ActivationRun, PhoneBesideAnEmulator) {
  Run("emulator=before");
  AwaitFinalKillServer();
  Lines statuses = window_.Statuses(Progress(L""));
  auto device = std::find(statuses.begin(), statuses.end(), kPhoneLine);
  ASSERT_NE(device, statuses.end()) << phone_.CommandLog();
  ASSERT_NE(device + 1, statuses.end());
  EXPECT_EQ(*(device + 1), Progress(IgnoredDevicesText({L"emulator-5554"})));
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  for (const std::string& line : Commands()) {
    if (line.find(" shell ") != std::string::npos) {
      EXPECT_EQ(line.find(" -P 9588 -s TARVO7F3A9C21 shell "), 0u) << line;
    }
  }
}

TEST_F(ActivationRun, PhoneHeldByAnotherToolsServer) {
  Run("held_by_port=5041");
  Lines transients = window_.Statuses(Transient(L""));
  EXPECT_EQ(transients, (Lines{Probe(5037), Probe(5039), Probe(5041)}));
  EXPECT_EQ(window_.Statuses().back().substr(0, 2), "0 ");
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
}

TEST_F(ActivationRun, NoPhone) {
  Run("connected=0");
  Lines transients = window_.Statuses(Transient(L""));
  ASSERT_EQ(transients.size(), 8u);
  EXPECT_EQ(transients.back(), Probe(5051));
  EXPECT_EQ(window_.Statuses().back(), Failed(kTextNoDevice));
  EXPECT_EQ(RecordedEvents(), Lines{"1003 0"});
  ExpectToolFolderUsedAndGone(AdbPathOfRun(commands_));
}

// Whether the log holds a line that ends in `tail`.
bool HasLineEndingIn(const std::string& log, const std::string& tail) {
  for (const std::string& line : SplitLines(log)) {
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
  }
  return false;
}

// Puts a new scenario in place in one step, so that a simulator reading it meanwhile sees the old
// one or the new one, never a part.
bool ReplaceScenario(const std::string& folder, const std::string& scenario) {
  const std::string next = folder + "scenario.next";
  WriteWholeFile(next, scenario);
  return WaitUntil(10000, [&] {
    return MoveFileExA(next.c_str(), (folder + "scenario.ini").c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  });
}

// A phone that its freshly started server lists offline at first is listed again within the same
// probe, without the next probe's kill-server; a phone without the shell protocol and without the
// record still gets the default package. The phone is offline until the test makes it ready, which
// it does once the probe's first listing has reached the phone (that listing has read the scenario
// that says offline): one more listing within the probe's pause takes it, whatever the listings take
// as long as the first one leaves room for another.
TEST_F(ActivationRun, OfflineAtFirstThenReadyWithoutShellProtocol) {
  const std::string phone = "shell_protocol=0\nrecord=missing\n";
  std::atomic<bool> runEnded{false};
  std::atomic<bool> madeReady{false};
  std::thread readiness([&] {
    while (!runEnded) {
      if (HasLineEndingIn(phone_.CommandLog(), " -P 9588 devices")) {
        madeReady = ReplaceScenario(phone_.folder(), phone);
        return;
      }
      Sleep(10);
    }
  });
  Run("state=offline\n" + phone);
  runEnded = true;
  readiness.join();
  ASSERT_TRUE(madeReady) << phone_.CommandLog();
  // Listed by our server more than once: offline, then ready. Whether the second listing still fits
  // into the first probe's pause depends on how long each listing takes on this machine; that rule
  // is proven on the fake host, whose clock the test holds. Here it is a figure.
  EXPECT_GE(std::count_if(commands_.begin(), commands_.end(),
                          [](const std::string& line) { return HasLineEndingIn(line, " -P 9588 devices"); }),
            2);
  std::printf("offline at first: the phone was taken at probe %zu\n", window_.Statuses(Transient(L"")).size());
  EXPECT_EQ(window_.Statuses().back().substr(0, 2), "0 ");
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
}

TEST_F(ActivationRun, UsbDebuggingNotAllowed) {
  Run("state=unauthorized");
  // The hint to allow USB debugging comes once, at the first probe, then the probes go on.
  Lines transients = window_.Statuses(Transient(L""));
  ASSERT_EQ(transients.size(), 9u);
  EXPECT_EQ(transients[0], Probe(5037));
  EXPECT_EQ(transients[1], Transient(kTextAllowDebugging));
  EXPECT_EQ(transients.back(), Probe(5051));
  EXPECT_EQ(window_.Statuses().back(), Failed(kTextUnauthorized));
  EXPECT_EQ(RecordedEvents(), Lines{"1003 7"});
  for (const std::string& line : commands_) EXPECT_EQ(line.find(" shell "), std::string::npos) << line;
}

TEST_F(ActivationRun, AssistantNotInstalled) {
  Run("installed=0");
  EXPECT_EQ(window_.Statuses().back(), Failed(kTextPackageMissing));
  EXPECT_EQ(RecordedEvents(), Lines{"1003 1"});
}

TEST_F(ActivationRun, ShellServerRunsAtTheThirdStart) {
  Run("running_at=3");
  const Lines transients = window_.Statuses(Transient(L""));
  ASSERT_GE(transients.size(), 2u);
  EXPECT_EQ(Lines(transients.end() - 2, transients.end()), (Lines{Transient(RetryText(1)), Transient(RetryText(2))}));
  EXPECT_EQ(window_.Statuses().back().substr(0, 2), "0 ");
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
}

TEST_F(ActivationRun, UntrustedPackageNeverReachesACommandLine) {
  Run("record=text\nrecord_text={\"no_root_pkg\":\"com.x; reboot\"}");
  EXPECT_EQ(RecordedEvents(), Lines{"1003 1"});
  for (const std::string& line : commands_) EXPECT_EQ(line.find("reboot"), std::string::npos) << line;
}

TEST_F(ActivationRun, NoAdbInterface) {
  ASSERT_TRUE(RemoveAdbInterface());
  {
    UninstallEntry suite(L"TarvoEngineE2E QQPCMgr 13.1");
    Run("");
    EXPECT_EQ(window_.Statuses(),
              (Lines{Progress(kTextStart), Failed(kTextDriverFailedWithSuite)}));
    EXPECT_EQ(RecordedEvents(), Lines{"1003 4"});
  }
  window_.Clear();
  Run("");
  EXPECT_EQ(window_.Statuses().back(), Failed(kTextNoSuite));
  EXPECT_EQ(RecordedEvents(), Lines{"1003 3"});
  EXPECT_TRUE(commands_.empty()) << "no adb command ran";
}

// The temporary folder plays no part any more: one too long for the adb path (255 characters)
// changes nothing.
TEST_F(ActivationRun, TemporaryFolderTooLongForTheAdbPathDoesNotMatter) {
  ScopedTempFolder deep(255);
  ASSERT_EQ(deep.path().size(), 255u);
  Run("");
  EXPECT_EQ(window_.Statuses().back().substr(0, 2), "0 ");
  EXPECT_EQ(RecordedEvents(), Lines{"1002 (none)"});
  ExpectToolFolderUsedAndGone(AdbPathOfRun(commands_));
}

// Sets a variable of this process for as long as it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    char old[32768];
    const DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
    had_ = length > 0 && length < sizeof old;
    if (had_) old_.assign(old, length);
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableA(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// adb runs from its private folder, with the system's own variables, TEMP and TMP in that folder,
// and nothing of the user's that steers it: every command the simulator received says so.
TEST_F(ActivationRun, AdbRunsInSurroundingsOfItsOwn) {
  char path[32768] = {};
  GetEnvironmentVariableA("PATH", path, sizeof path);
  {
    ScopedVariable port("ANDROID_ADB_SERVER_PORT", "5037");
    ScopedVariable serial("ANDROID_SERIAL", "emulator-5556");
    ScopedVariable keys("adb_vendor_keys", "C:\\keys");
    ScopedVariable user("TARVO_USER_ONLY", "1");
    ScopedVariable planted("PATH", std::string("C:\\planted;") + path);
    Run("log_environment=1");
  }
  AwaitFinalKillServer();
  EXPECT_EQ(window_.Statuses().back().substr(0, 2), "0 ");
  const std::string adbPath = AdbPathOfRun(commands_);
  ASSERT_GT(adbPath.size(), 8u);
  const std::string folder = adbPath.substr(0, adbPath.size() - 8);
  std::string log;
  ASSERT_TRUE(ReadWholeFile(phone_.folder() + "environment.log", log));
  // One record per command: its line, "cwd=…", the environment, an empty line.
  std::vector<Lines> records;
  for (std::size_t start = 0, end; (end = log.find("\n\n", start)) != std::string::npos; start = end + 2) {
    records.push_back(SplitLines(log.substr(start, end - start)));
  }
  EXPECT_EQ(records.size(), commands_.size());
  for (const Lines& record : records) {
    ASSERT_GE(record.size(), 2u);
    SCOPED_TRACE(record[0]);
    EXPECT_EQ(record[1], "cwd=" + folder);
    const Lines variables(record.begin() + 2, record.end());
    const auto value = [&variables](const std::string& name) {
      for (const std::string& v : variables) {
        if (Upper(v.substr(0, v.find('='))) == name) return v.substr(v.find('=') + 1);
      }
      return std::string("(none)");
    };
    EXPECT_EQ(value("TEMP"), folder);
    EXPECT_EQ(value("TMP"), folder);
    EXPECT_EQ(value("TARVO_PHONE_DIR"), phone_.folder()) << "handed on to the simulator of a test build";
    EXPECT_EQ(value("TARVO_USER_ONLY"), "(none)");
    EXPECT_NE(value("SYSTEMROOT"), "(none)");
    EXPECT_EQ(value("PATH").find("planted"), std::string::npos) << value("PATH");
    for (const std::string& v : variables) {
      const std::string name = Upper(v.substr(0, v.find('=')));
      EXPECT_TRUE(name.rfind("ADB_", 0) != 0 && name.rfind("ANDROID_", 0) != 0) << v;
    }
  }
}

TEST(StatusDelivery, TextObjectOfAGoneWindowIsFreedBySender) {
  StatusWindow window;
  EXPECT_TRUE(DeliverStatus(window.handle(), StatusCode::Progress, L"x"));
  EXPECT_EQ(window.Statuses(), Lines{"2 x"});
  HWND gone = window.handle();
  window.Destroy();
  EXPECT_FALSE(DeliverStatus(gone, StatusCode::Failed, L"late"));
}

}  // namespace
