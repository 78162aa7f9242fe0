// The Win32-free text rules of the engine: command-line formatting, output pieces and trimming,
// the device list, the model answer, the activation record and the package-name check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>
#include <string>

#include "engine/command_line.h"
#include "engine/copied_log.h"
#include "engine/device_text.h"
#include "engine/toolkit_data.h"

namespace {

TEST(CommandLine, FormatsAndCutsAt4095Bytes) {
  EXPECT_EQ(FormatCommandLine(adbcmd::kKillServer, "C:\\T\\\\adb.exe", AdbPort),
            "\"C:\\T\\\\adb.exe\" -P 9588 kill-server");
  std::string longArgument(4200, 'a');
  std::string line = FormatCommandLine("x %s", longArgument.c_str());
  EXPECT_EQ(line.size(), 4095u);
  EXPECT_EQ(line.substr(0, 3), "x a");
}

TEST(CommandLine, NulDropsOnlyTheRestOfItsPiece) {
  std::string output;
  const char first[] = {'a', 'b', '\0', 'c', 'd'};
  const char second[] = {'e', 'f'};
  AppendOutputPiece(output, first, sizeof first);
  AppendOutputPiece(output, second, sizeof second);
  EXPECT_EQ(output, "abef");
}

TEST(CommandLine, TrimsAsciiWhitespaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\r\n  two words \r\n", "two words"},
      {"", ""},
      {" \t\v\f\r\n", ""},
      {"\xA0text\xA0", "\xA0text\xA0"},  // bytes of 0x80 and above are text, never blanks
      {"\xC4\xA3 \n", "\xC4\xA3"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    TrimAsciiWhitespace(text);
    EXPECT_EQ(text, c.out) << "input: " << c.in;
  }
}

// The wizard's device is the first phone on USB in the listing, else its first other device; its
// own state decides, and only a ready one gives its serial.
TEST(DeviceList, ChosenDeviceAndItsState) {
  using L = DeviceListing;
  struct Case {
    const char* list;
    DeviceListing listing;
    const char* serial;
  } cases[] = {
      // What adb prints when it had to start its server first, with Windows line ends.
      {"* daemon not running; starting now at tcp:9588\r\n* daemon started successfully\r\n"
       "List of devices attached\r\n8TQ4C18A22009812\tdevice\r\n\r\n",
       L::Ready, "8TQ4C18A22009812"},
      {"List of devices attached\n", L::None, ""},
      {"", L::None, ""},
      {"List of devices attached\nfirst\tdevice\nsecond\tdevice\n", L::Ready, "first"},
      {"List of devices attached\r\nR58M12ABCDE\tunauthorized\r\n", L::Unauthorized, ""},
      {"List of devices attached\n\n\r\r\nemulator-5554\toffline", L::NotReady, ""},
      // A phone on USB beside an emulator is taken, in either order and whatever the states.
      {"List of devices attached\nemulator-5554\tdevice\nR58M12ABCDE\tdevice\n", L::Ready, "R58M12ABCDE"},
      {"List of devices attached\nR58M12ABCDE\tdevice\nemulator-5554\tdevice\n", L::Ready, "R58M12ABCDE"},
      {"List of devices attached\nemulator-5554\tdevice\nR58M12ABCDE\tunauthorized\n", L::Unauthorized, ""},
      {"List of devices attached\nemulator-5554\tdevice\nR58M12ABCDE\toffline\n", L::NotReady, ""},
      // The same phone over Wi-Fi (mDNS) and on USB; a network device; two emulators.
      {"List of devices attached\nadb-R58M12ABCDE-x1Yz2w._adb-tls-connect._tcp\tdevice\nR58M12ABCDE\tdevice\n",
       L::Ready, "R58M12ABCDE"},
      {"List of devices attached\n192.168.1.7:5555\tdevice\nR58M12ABCDE\tdevice\n", L::Ready, "R58M12ABCDE"},
      {"List of devices attached\nemulator-5554\toffline\nemulator-5556\tdevice\n", L::NotReady, ""},
      {"List of devices attached\n127.0.0.1:62001\tdevice\n", L::Ready, "127.0.0.1:62001"},
      {"List of devices attached\nno-tab-line", L::None, ""},  // no state: not a device line
      {"adb server version (40) doesn't match this client (41); killing...\nList of devices attached\n"
       "emulator-5554\tdevice\n", L::Ready, "emulator-5554"},
      {"List of devices attached\n\t\tleading\tdevice", L::Ready, "leading"},
      {"List of devices attached\nemulator-5554          device product:x model:y device:z transport_id:1\n",
       L::None, ""},  // the long form is not what the probes read
      {"List of devices attached\n\t\t\n", L::None, ""},
      // A serial that would not stay one word in a command line is refused, not passed over.
      {"List of devices attached\nR58M 12AB\tdevice\nemulator-5554\tdevice\n", L::None, ""},
      {"List of devices attached\nR58M\"12AB\tdevice\n", L::None, ""},
      {"List of devices attached\nR58M&reboot\tunauthorized\n", L::None, ""},
  };
  for (const Case& c : cases) {
    char serial[kSerialCapacity] = {};
    EXPECT_EQ(ParseFirstDeviceSerial(c.list, serial), c.listing) << "list: " << c.list;
    EXPECT_STREQ(serial, c.serial) << "list: " << c.list;
  }
}

TEST(DeviceList, SerialKinds) {
  struct Case {
    const char* serial;
    bool usb, usable;
  } cases[] = {
      {"R58M12ABCDE", true, true},
      {"0123456789ABCDEF", true, true},
      {"emulator-5554", false, true},
      {"192.168.1.7:5555", false, true},
      {"localhost:5555", false, true},
      {"adb-R58M12ABCDE-x1Yz2w._adb-tls-connect._tcp", false, true},
      {"emulator5554", true, true},
      {"my_phone.v2", true, true},
      {"", true, false},
      {"R58M 12AB", true, false},
      {"R58\"M", true, false},
      {"R58'M", true, false},
      {"R58\xC4\xA3", true, false},
      {"a;b", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsbSerial(c.serial), c.usb) << c.serial;
    EXPECT_EQ(IsUsableSerial(c.serial), c.usable) << c.serial;
  }
  EXPECT_TRUE(IsUsableSerial(std::string(259, 'S')));
  EXPECT_FALSE(IsUsableSerial(std::string(260, 'S')));
}

TEST(PackagePath, OnlyALineNamingTheApkMeansInstalled) {
  EXPECT_TRUE(IsPackagePathListed("package:/data/app/com.tarvonoroot-1/base.apk"));
  EXPECT_TRUE(IsPackagePathListed("WARNING: linker\r\npackage:/system/app/x.apk"));
  for (const char* answer : {"", "Error: unknown command '-p'", "error: device offline", " package:/x.apk",
                             "Package:/x.apk"}) {
    EXPECT_FALSE(IsPackagePathListed(answer)) << answer;
  }
}

// A serial too long for the buffer is refused rather than cut: a cut serial would name another
// device, or none. The buffer is never written past its end.
TEST(DeviceList, OverlongSerialIsRefused) {
  char serial[kSerialCapacity + 8];
  std::memset(serial, 0, sizeof serial);
  std::memset(serial + kSerialCapacity, 'G', 8);  // guard bytes behind the buffer
  EXPECT_EQ(ParseFirstDeviceSerial("List of devices attached\n" + std::string(300, 'S') + "\tdevice\n", serial),
            DeviceListing::None);
  EXPECT_EQ(std::strlen(serial), 0u);
  EXPECT_EQ(ParseFirstDeviceSerial("List of devices attached\n" + std::string(259, 'S') + "\tdevice\n", serial),
            DeviceListing::Ready);
  EXPECT_EQ(std::strlen(serial), 259u);
  EXPECT_EQ(std::string(serial + kSerialCapacity, 8), std::string(8, 'G'));
}

TEST(Model, PicksTheLastLineUnlessABlankLineStops) {
  struct Case {
    const char* output;
    const char* model;
  } cases[] = {
      {"MI 6", "MI 6"},
      {"first\r\nSM-G9500", "SM-G9500"},
      {"first\r\n   \r\nlast", ""},  // the trimmed blank line stops the reading
      {"", ""},
      {"a\n\n\nb", "b"},            // runs of line ends are one separator
      {"\xBB\xAA\xCE\xAA P30", "\xBB\xAA\xCE\xAA P30"},  // ANSI bytes untouched
  };
  for (const Case& c : cases) EXPECT_EQ(PickModel(c.output), c.model) << "output: " << c.output;
}

TEST(ActivationRecord, PackageFromAnswer) {
  struct Case {
    std::string answer;
    std::string package;
  } cases[] = {
      {"/sdcard/nr_activate.json: No such file or directory", "com.tarvonoroot"},
      {"cat: /sdcard/nr_activate.json: No such file or directory", "com.tarvonoroot"},
      {"{\"no_root_pkg\":\"com.tarvo.noroot\",\"version\":\"3\"}", "com.tarvo.noroot"},
      {"WARNING: linker: something\r\n{\"no_root_pkg\": \"com.other\"}", "com.other"},
      {"{\"version\":\"3\"}", ""},
      {"garbage without braces", ""},
      {"", ""},
      {"{\"a\":1, \"no_root_pkg\":\"com.cut\",", "com.cut"},  // cut off before the closing brace
      {"{\"no_root_pkg\":5}", "5"},
      {"{\"no_root_pkg\":-12}", "-12"},
      {"{\"no_root_pkg\":1.5}", "1.5"},
      {"{\"no_root_pkg\":5e0}", "5"},
      {"{\"no_root_pkg\":true}", "true"},
      {"{\"no_root_pkg\":null}", ""},
      {"{\"no_root_pkg\":[\"com.x\"]}", ""},
      {"{\"no_root_pkg\":{\"x\":1}}", ""},
      {"{// comment\n\"no_root_pkg\":\"com.commented\"}", "com.commented"},
      {"[\"com.x\"]", ""},  // no "{" before the array: the whole answer is an array
      {"42", ""},
      {"\"com.x\"", ""},
      {"{\"no_root_pkg\":" + std::string(5000, '['), ""},  // nesting the library refuses
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackageFromActivationRecord(c.answer), c.package) << "answer: " << c.answer.substr(0, 80);
  }
}

TEST(PackageName, WellFormedOnly) {
  const char* good[] = {"com.tarvonoroot", "com.tarvo.noroot_2", "a", "A.b1.C_d"};
  const char* bad[] = {"", "5", "com.x; reboot", "a\"b", "com..x", ".com", "com.", "com.1x",
                       "com x", "com/x", "com.x\n", "_com.x", "com.-x"};
  for (const char* name : good) EXPECT_TRUE(IsWellFormedPackageName(name)) << name;
  for (const char* name : bad) EXPECT_FALSE(IsWellFormedPackageName(name)) << name;
  EXPECT_TRUE(IsWellFormedPackageName("a." + std::string(253, 'b')));
  EXPECT_FALSE(IsWellFormedPackageName("a." + std::string(254, 'b')));
}

TEST(AdbPathFromTemp, FitsOrRefuses) {
  char path[kAdbPathCapacity];
  std::memset(path, 'x', sizeof path);
  ASSERT_TRUE(ComposeAdbPath("C:\\Users\\Li Lei\\AppData\\Local\\Temp\\", path));
  EXPECT_STREQ(path, "C:\\Users\\Li Lei\\AppData\\Local\\Temp\\\\adb.exe");
  std::string fits = std::string(251, 'd');  // 251 + "\adb.exe" = 259 bytes
  EXPECT_TRUE(ComposeAdbPath(fits, path));
  EXPECT_EQ(std::strlen(path), 259u);
  std::memset(path, 'x', sizeof path);
  EXPECT_FALSE(ComposeAdbPath(fits + "d", path));
  EXPECT_EQ(path[0], 'x');  // left untouched
}

}  // namespace

namespace {

// The copied log: program, Windows and the last listing above the log, every line ending in CR LF.
TEST(CopiedLog, HeaderThenTheLog) {
  const std::wstring program = L"Tarvo免root激活工具(1.1.6)";
  const std::wstring log = L"开始激活\n\n[√] 检查到设备(R58 - MI 6)\n\n";
  const std::wstring logCrLf = L"开始激活\r\n\r\n[√] 检查到设备(R58 - MI 6)\r\n\r\n";
  struct Case {
    std::int32_t subPlatform;
    bool is64Bit;
    std::optional<std::vector<std::wstring>> devices;
    std::wstring header;
  } cases[] = {
      {1013, true, std::vector<std::wstring>{L"emulator-5554\tdevice", L"R58\tdevice"},
       L"Windows 10 64位\r\n设备列表：\r\nemulator-5554\tdevice\r\nR58\tdevice\r\n"},
      {1008, false, std::vector<std::wstring>{}, L"Windows 7 32位\r\n设备列表：（无设备）\r\n"},
      {2000, true, std::nullopt, L"Windows（其他版本） 64位\r\n设备列表：（未列出）\r\n"},
      {0, false, std::nullopt, L"Windows（版本未知） 32位\r\n设备列表：（未列出）\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CopiedLogText(program, c.subPlatform, c.is64Bit, c.devices, log),
              program + L"\r\n" + c.header + L"\r\n" + logCrLf);
  }
  // Line ends already in Windows form are not doubled; a lone CR gets its LF.
  EXPECT_EQ(CopiedLogText(L"P", 1013, true, std::nullopt, L"a\r\nb\rc"),
            L"P\r\nWindows 10 64位\r\n设备列表：（未列出）\r\n\r\na\r\nb\r\nc");
}

}  // namespace
