// The device toolkit under Wine: the uninstall-key scan, the ADB-interface probe with the bench's
// fixture, resource extraction, and the activation record read from the phone simulator.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "adb_interface.h"
#include "engine/device_toolkit.h"
#include "engine/host_commands.h"
#include "engine/tool_resource_ids.h"
#include "wine_test_support.h"

namespace {

// The serial of the simulated phone when its scenario names none.
const char kSimulatedSerial[] = "TARVO7F3A9C21";

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Uninstall entries that exist only while a test runs.
class UninstallEntries {
 public:
  explicit UninstallEntries(std::initializer_list<const wchar_t*> names) : names_(names.begin(), names.end()) {
    for (const std::wstring& name : names_) {
      HKEY key = nullptr;
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstall) + L"\\" + name).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
      if (key) RegCloseKey(key);
    }
  }
  ~UninstallEntries() {
    for (const std::wstring& name : names_) RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstall) + L"\\" + name).c_str());
  }

 private:
  std::vector<std::wstring> names_;
};

TEST(IsProductInstalled, MatchesSubkeyNamesCaseSensitively) {
  UninstallEntries entries{L"TarvoEngineTest QQPCMgr 12.3", L"TarvoEngineTest_豌豆荚", L"TarvoEngineTestPP助手"};
  EXPECT_TRUE(IsProductInstalled(L"QQPCMgr"));
  EXPECT_TRUE(IsProductInstalled(L"豌豆荚"));
  EXPECT_TRUE(IsProductInstalled(L"TarvoEngineTestPP助手"));  // the whole name
  EXPECT_FALSE(IsProductInstalled(L"qqpcmgr"));
  EXPECT_FALSE(IsProductInstalled(L"TarvoEngineTest Missing"));
  EXPECT_FALSE(IsProductInstalled(nullptr));
}

TEST(HasAdbInterface, SeesTheBenchInterfaceOnlyWhileItIsThere) {
  ASSERT_TRUE(RemoveAdbInterface());
  EXPECT_FALSE(HasAdbInterface());
  ASSERT_TRUE(AddAdbInterface());
  EXPECT_TRUE(HasAdbInterface());
  ASSERT_TRUE(RemoveAdbInterface());
  EXPECT_FALSE(HasAdbInterface());
}

std::string ResourceBytes(WORD number, const wchar_t* type) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  if (!resource) return std::string();
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
  return std::string(bytes, SizeofResource(nullptr, resource));
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(ExtractResourceToFile, WritesUnlessTheBytesAlreadyMatch) {
  std::string folder = MakeScratchFolder("tarvo-engine-extract");
  std::string path = folder + "adb.exe";
  std::string resource = ResourceBytes(IDR_ADB_EXE, L"EXE");
  ASSERT_GT(resource.size(), 0u);

  EXPECT_TRUE(ExtractResourceToFile(IDR_ADB_EXE, Wide(path).c_str(), L"EXE"));
  std::string written;
  ASSERT_TRUE(ReadWholeFile(path, written));
  EXPECT_TRUE(written == resource);

  // Same size, other bytes (even one byte at the very end): another program, written again.
  for (std::string planted : {std::string(resource.size(), 'z'), resource}) {
    planted.back() ^= 0x5A;
    WriteWholeFile(path, planted);
    EXPECT_TRUE(ExtractResourceToFile(IDR_ADB_EXE, Wide(path).c_str(), L"EXE"));
    ReadWholeFile(path, written);
    EXPECT_TRUE(written == resource);
  }

  WriteWholeFile(path, "short");  // any other size: written again
  EXPECT_TRUE(ExtractResourceToFile(IDR_ADB_EXE, Wide(path).c_str(), L"EXE"));
  ReadWholeFile(path, written);
  EXPECT_TRUE(written == resource);

  // A resource that is missing: no file appears; an existing file is emptied.
  std::string missing = folder + "missing.bin";
  EXPECT_TRUE(ExtractResourceToFile(999, Wide(missing).c_str(), L"EXE"));
  EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
  WriteWholeFile(missing, "old");
  EXPECT_TRUE(ExtractResourceToFile(999, Wide(missing).c_str(), L"EXE"));
  ReadWholeFile(missing, written);
  EXPECT_EQ(written, "");

  EXPECT_FALSE(ExtractResourceToFile(IDR_ADB_EXE, Wide(folder + "no\\such\\folder\\adb.exe").c_str(), L"EXE"));
  RemoveTree(folder);
}

// The embedded tools extracted into a scratch folder, with AdbPath pointing at them.
class SimulatedPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_ = MakeScratchFolder("tarvo-engine-tools");
    ExtractResourceToFile(IDR_ADB_EXE, Wide(tools_ + "adb.exe").c_str(), L"EXE");
    ExtractResourceToFile(IDR_ADB_WINAPI_DLL, Wide(tools_ + "AdbWinApi.dll").c_str(), L"DLL");
    ExtractResourceToFile(IDR_ADB_WINUSBAPI_DLL, Wide(tools_ + "AdbWinUsbApi.dll").c_str(), L"DLL");
    ASSERT_TRUE(ComposeAdbPath(tools_, AdbPath));
  }
  void TearDown() override {
    phone_.Stop(AdbPath);
    std::memset(AdbPath, 0, sizeof AdbPath);
    RemoveTreeOnceFree(tools_);
  }
  std::string tools_;
  PhoneBench phone_;
};

TEST_F(SimulatedPhone, ReadAssistantPackageForEachRecord) {
  struct Case {
    const char* scenario;
    const char* package;
  } cases[] = {
      {"record=missing", "com.tarvonoroot"},
      {"record=missing\nshell_protocol=0", "com.tarvonoroot"},  // a phone without the shell protocol
      {"record=present\npackage=com.example.assist", "com.example.assist"},
      {"record=text\nrecord_text=WARNING: linker: unused DT entry\\r\\n{\"no_root_pkg\":\"com.after.notice\"}", "com.after.notice"},
      {"record=text\nrecord_text={\"version\":\"3\"}", ""},
      {"record=text\nrecord_text=not json at all", ""},
      {"record=text\nrecord_text={\"no_root_pkg\":\"com.cut.short\",\"ver", "com.cut.short"},
      {"record=text\nrecord_text={\"no_root_pkg\":5}", "5"},
      {"record=text\nrecord_text=[\"com.x\"]", ""},
      {"record=text\nrecord_text={\"no_root_pkg\":{\"name\":\"com.x\"}}", ""},
  };
  for (const Case& c : cases) {
    phone_.SetScenario(c.scenario);
    EXPECT_EQ(ReadAssistantPackage(kSimulatedSerial), c.package) << c.scenario;
  }
  // Without a working adb client the default stands.
  std::memset(AdbPath, 0, sizeof AdbPath);
  EXPECT_EQ(ReadAssistantPackage(kSimulatedSerial), "com.tarvonoroot");
  ComposeAdbPath(tools_, AdbPath);
}

// The client's notices about starting its server go to standard error, which the runner drops:
// the captured list is the same whether the server had to start or not.
TEST_F(SimulatedPhone, DeviceListFromTheClient) {
  phone_.SetScenario("serial=HT7A1B2C3D4E\noffline_listings=1");
  std::string output;
  char serial[kSerialCapacity] = {};
  ASSERT_TRUE(RunCaptured(output, "\"%s\" -P %d devices", AdbPath, AdbPort));
  EXPECT_EQ(output, "List of devices attached\nHT7A1B2C3D4E\toffline");  // just started
  EXPECT_EQ(ParseFirstDeviceSerial(output, serial), DeviceListing::NotReady);
  ASSERT_TRUE(RunCaptured(output, "\"%s\" -P %d devices", AdbPath, AdbPort));
  EXPECT_EQ(output, "List of devices attached\nHT7A1B2C3D4E\tdevice");
  EXPECT_EQ(ParseFirstDeviceSerial(output, serial), DeviceListing::Ready);
  EXPECT_STREQ(serial, "HT7A1B2C3D4E");

  phone_.Stop(AdbPath);
  phone_.SetScenario("state=unauthorized");
  ASSERT_TRUE(RunCaptured(output, "\"%s\" -P %d devices", AdbPath, AdbPort));
  EXPECT_EQ(ParseFirstDeviceSerial(output, serial), DeviceListing::Unauthorized);
}

// "pm path" answers with the APK of an installed package and with nothing otherwise; with the shell
// protocol a complaint reaches standard error only, without it the one stream.
TEST_F(SimulatedPhone, PackageQueryAndComplaints) {
  struct Case {
    const char* scenario;
    const char* command;
    const char* output;
  } cases[] = {
      {"", "shell pm path com.tarvonoroot", "package:/data/app/com.tarvonoroot-1/base.apk"},
      {"installed=0", "shell pm path com.tarvonoroot", ""},
      {"", "shell pm -p com.tarvonoroot", ""},
      {"shell_protocol=0", "shell pm -p com.tarvonoroot", "Unknown command: -p"},
      {"record=missing", "shell cat /sdcard/nr_activate.json", ""},
      {"record=missing", "shell \"cat /sdcard/nr_activate.json 2>&1\"",
       "cat: /sdcard/nr_activate.json: No such file or directory"},
      {"shell_protocol=0\nmodel=line one\\nline two", "shell getprop ro.product.model", "line one\r\nline two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " | " + c.command);
    phone_.SetScenario(c.scenario);
    std::string output;
    ASSERT_TRUE(RunCaptured(output, "\"%s\" -P %d %s", AdbPath, AdbPort, c.command));
    EXPECT_EQ(output, c.output);
  }
}

TEST_F(SimulatedPhone, OutputLargerThanThePipeComesBackWhole) {
  phone_.SetScenario("flood_command=getprop\nflood_bytes=300000");
  std::string output;
  ASSERT_TRUE(RunCaptured(output, "\"%s\" -P %d shell getprop ro.product.model", AdbPath, AdbPort));
  std::string line = std::string(63, 'x') + "\n";
  ASSERT_GT(output.size(), 300000u);
  EXPECT_EQ(output.compare(0, line.size(), line), 0);
  EXPECT_EQ(output.substr(299000, 64).find('y'), std::string::npos);
  EXPECT_EQ(PickModel(output), "Tarvo Phone T1");
}

// Whether `path` can be opened for writing now (no running program has it as its image).
bool Writable(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// A server left running keeps adb.exe in use, so that another test's adb.exe of another size
// cannot be written there; removing the phone's folder ends it.
TEST_F(SimulatedPhone, PuttingThePhoneAwayEndsItsServers) {
  const std::string adb = tools_ + "adb.exe";
  std::string output;  // the server's notices go to standard error, which is not captured
  ASSERT_TRUE(RunCaptured(output, "\"%s\" -P %d start-server", AdbPath, 9612));
  ASSERT_FALSE(Writable(adb)) << "the server does not hold adb.exe";
  RemoveTree(phone_.folder());
  EXPECT_TRUE(WaitUntil(5000, [&] { return Writable(adb); })) << "the server outlived its phone";
}

}  // namespace
