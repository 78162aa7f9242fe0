// The rules of the private tool folder: its random name, which leftovers start-up may remove, and
// the paths inside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tool_folder_rules.h"

namespace {

TEST(ToolFolderRules, NameCarriesEveryRandomBitAndOnlyItsOwnShapeMatches) {
  unsigned char zeros[kToolFolderRandomBytes] = {};
  unsigned char mixed[kToolFolderRandomBytes] = {0x00, 0x01, 0x10, 0x7F, 0x80, 0xAB, 0xCD, 0xEF,
                                                 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  EXPECT_EQ(ToolFolderName(zeros), L"TarvoTool-adb-00000000000000000000000000000000");
  EXPECT_EQ(ToolFolderName(mixed), L"TarvoTool-adb-0001107f80abcdefff123456789abcde");
  unsigned char other[kToolFolderRandomBytes] = {};
  other[15] = 1;
  EXPECT_NE(ToolFolderName(other), ToolFolderName(zeros));
  EXPECT_TRUE(IsToolFolderName(ToolFolderName(mixed)));

  const std::wstring good = ToolFolderName(mixed);
  for (const std::wstring& name : std::vector<std::wstring>{
           L"TarvoTool-adb-",                                     // no digits
           good.substr(0, good.size() - 1),                                     // one digit short
           good + L"0",                                                         // one digit more
           L"TarvoTool-adb-0001107F80ABCDEFFF123456789ABCDE",                   // upper-case digits
           L"tarvotool-adb-0001107f80abcdefff123456789abcde",                   // another case
           L"TarvoTool-adb-0001107f80abcdefff123456789abcdg",                   // not hex
           L"TarvoTool-adb-0001107f80abcdefff123456789abc\\.",                  // a path
           L"XTarvoTool-adb-0001107f80abcdefff123456789abcd",                   // another prefix
           L"",
       }) {
    EXPECT_FALSE(IsToolFolderName(name)) << std::string(name.begin(), name.end());
  }
}

TEST(ToolFolderRules, LeftoverIsRemovedOnlyWhenPlainOursAndHoldingOnlyOurTools) {
  auto plain = [](const std::wstring& name) { return LeftoverEntry{name, false, false}; };
  const LeftoverEntry dot{L".", true, false}, dotDot{L"..", true, false};
  struct Case {
    const char* what;
    LeftoverFolder folder;
    bool removable;
  } cases[] = {
      {"all three tools", {false, true, {dot, dotDot, plain(L"adb.exe"), plain(L"AdbWinApi.dll"), plain(L"AdbWinUsbApi.dll")}}, true},
      {"killed while writing: some of them", {false, true, {dot, dotDot, plain(L"adb.exe")}}, true},
      {"empty", {false, true, {dot, dotDot}}, true},
      {"the tools and the server's log", {false, true, {plain(L"adb.exe"), plain(L"adb.log")}}, true},
      {"names in another letter case", {false, true, {plain(L"ADB.EXE"), plain(L"adbwinapi.DLL")}}, true},
      {"owned by someone else", {false, false, {plain(L"adb.exe")}}, false},
      {"the folder is a link", {true, true, {plain(L"adb.exe")}}, false},
      {"a file of another name", {false, true, {plain(L"adb.exe"), plain(L"version.dll")}}, false},
      {"a subfolder", {false, true, {plain(L"adb.exe"), LeftoverEntry{L"sub", true, false}}}, false},
      {"a link named as a tool", {false, true, {LeftoverEntry{L"adb.exe", false, true}}}, false},
      {"a folder named as a tool", {false, true, {LeftoverEntry{L"AdbWinApi.dll", true, false}}}, false},
      {"a name that only begins like a tool", {false, true, {plain(L"adb.exe.bak")}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRemovableLeftover(c.folder), c.removable) << c.what;
}

TEST(ToolFolderRules, JoinPathPutsExactlyOneBackslash) {
  EXPECT_EQ(JoinPath(L"C:\\ProgramData", L"x"), L"C:\\ProgramData\\x");
  EXPECT_EQ(JoinPath(L"C:\\ProgramData\\", L"x"), L"C:\\ProgramData\\x");
  EXPECT_EQ(JoinPath(L"C:\\", L"x"), L"C:\\x");
}

}  // namespace
