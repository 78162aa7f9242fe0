// The rules of the private tool folder: its random name, which leftovers start-up may remove, and
// the paths inside it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/tool_folder_rules.h"

namespace {

// The name is the prefix followed by two lower-case hex digits per random byte, in order: byte
// 0x7F gives "7f" and 0xAB gives "ab".
TEST(ToolFolderRules, NameCarriesEveryRandomBitAndOnlyItsOwnShapeMatches) {
  unsigned char zeros[kToolFolderRandomBytes] = {};
  unsigned char mixed[kToolFolderRandomBytes] = {0x00, 0x01, 0x10, 0x7F, 0x80, 0xAB, 0xCD, 0xEF,
                                                 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  EXPECT_EQ(ToolFolderName(zeros), L"TarvoTool-adb-00000000000000000000000000000000");
  EXPECT_EQ(ToolFolderName(mixed), L"TarvoTool-adb-0001107f80abcdefff123456789abcde");
  unsigned char other[kToolFolderRandomBytes] = {};
  // Changing only the last byte changes the name, so no byte is left out of it.
  other[15] = 1;
  EXPECT_NE(ToolFolderName(other), ToolFolderName(zeros));
  EXPECT_TRUE(IsToolFolderName(ToolFolderName(mixed)));

  const std::wstring good = ToolFolderName(mixed);
  // Only the exact shape is accepted: the prefix in its own letter case, then exactly 32
  // lower-case hex digits and nothing else.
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
    // The wide name is copied character by character into the failure message; every name in this
    // list is ASCII.
    EXPECT_FALSE(IsToolFolderName(name)) << std::string(name.begin(), name.end());
  }
}

// Every owner with every DACL and every content: a leftover goes only when all three are ours.
TEST(ToolFolderRules, LeftoverIsRemovedOnlyWhenOwnerDaclAndEntriesAreAllOurs) {
  // Only an Administrators or SYSTEM owner counts as ours.
  struct Owner {
    const char* what;
    Trustee owner;
    bool ours;
  } owners[] = {
      {"Administrators", Trustee::kAdministrators, true},
      {"SYSTEM", Trustee::kSystem, true},
      {"another user", Trustee::kOther, false},
  };

  // Going by the cases below, entries[0] of this DACL is SYSTEM's and entries[1] is
  // Administrators', both allowing, and the DACL is protected.
  const FolderAccess ours = ToolFolderAccess();
  // Each case is a copy of ours with one change, so a refusal can only come from that change.
  auto changed = [&](auto change) {
    FolderAccess access = ours;
    change(access);
    return access;
  };
  const AccessEntry userFull{true, Trustee::kOther, kFullFileAccess, kPassedOnToFilesAndFolders};
  struct Dacl {
    const char* what;
    FolderAccess access;
    bool ours;
  } dacls[] = {
      {"ours", ours, true},
      {"ours, entries the other way round", changed([](FolderAccess& a) { std::swap(a.entries[0], a.entries[1]); }), true},
      {"no DACL (everyone everything)", FolderAccess{}, false},
      {"ours, not protected", changed([](FolderAccess& a) { a.isProtected = false; }), false},
      {"ours and the user's full control (an installer's folder from %TEMP%)",
       changed([&](FolderAccess& a) { a.entries.push_back(userFull); }), false},
      {"ours and another user may read", changed([](FolderAccess& a) {
         // One extra allowing entry for another user is enough to refuse, even with less than full
         // access.
         a.entries.push_back(AccessEntry{true, Trustee::kOther, 0x001200A9, kPassedOnToFilesAndFolders});
       }), false},
      {"ours and a denying entry", changed([](FolderAccess& a) {
         // An extra entry that denies is refused as well, so extra entries count against the DACL
         // even when they only take rights away.
         a.entries.push_back(AccessEntry{false, Trustee::kOther, kFullFileAccess, 0});
       }), false},
      {"the user's in place of SYSTEM's", changed([&](FolderAccess& a) { a.entries[0] = userFull; }), false},
      {"Administrators twice, no SYSTEM",
       changed([](FolderAccess& a) { a.entries[0].trustee = Trustee::kAdministrators; }), false},
      {"SYSTEM with less than full access", changed([](FolderAccess& a) { a.entries[0].mask = 0x001200A9; }), false},
      {"an entry that does not apply to the folder itself (inherit only)",
       changed([](FolderAccess& a) { a.entries[1].flags |= 0x08; }), false},
      {"an entry inherited from the parent", changed([](FolderAccess& a) { a.entries[1].flags |= 0x10; }), false},
      {"a denying entry in SYSTEM's place", changed([](FolderAccess& a) { a.entries[0].allows = false; }), false},
      {"empty (nobody may do anything)", changed([](FolderAccess& a) { a.entries.clear(); }), false},
  };

  // A plain entry, as built here, is a file in the folder that is not a link and not a directory;
  // with only the name set, the remaining fields take their defaults.
  auto plain = [](const std::wstring& name) { return LeftoverEntry{name}; };
  auto with = [](const std::wstring& name, auto change) {
    LeftoverEntry entry{name};
    change(entry);
    return entry;
  };
  // "." and ".." are marked as directories, and the "empty" case shows they are allowed although
  // other directories are not.
  const LeftoverEntry dot{L".", true}, dotDot{L"..", true};
  // Tool names match in any letter case, and adb.log is allowed only as a file. Any other name, a
  // directory, a link, a second hard link, or a final path outside the folder refuses the whole
  // folder.
  struct Entries {
    const char* what;
    std::vector<LeftoverEntry> entries;
    bool ours;
  } contents[] = {
      {"all three tools", {dot, dotDot, plain(L"adb.exe"), plain(L"AdbWinApi.dll"), plain(L"AdbWinUsbApi.dll")}, true},
      {"killed while writing: some of them", {plain(L"adb.exe")}, true},
      {"empty", {dot, dotDot}, true},
      {"names in another letter case", {plain(L"ADB.EXE"), plain(L"adbwinapi.DLL")}, true},
      {"the tools and the adb server's log", {plain(L"adb.exe"), plain(L"AdbWinApi.dll"), plain(L"adb.log")}, true},
      {"a folder named as the log", {with(L"adb.log", [](LeftoverEntry& e) { e.isDirectory = true; })}, false},
      {"a file of another name", {plain(L"adb.exe"), plain(L"version.dll")}, false},
      {"a name that only begins like a tool", {plain(L"adb.exe.bak")}, false},
      {"a subfolder", {plain(L"adb.exe"), with(L"sub", [](LeftoverEntry& e) { e.isDirectory = true; })}, false},
      {"a folder named as a tool", {with(L"AdbWinApi.dll", [](LeftoverEntry& e) { e.isDirectory = true; })}, false},
      {"a link named as a tool", {with(L"adb.exe", [](LeftoverEntry& e) { e.isReparsePoint = true; })}, false},
      {"a tool with a second hard link elsewhere", {with(L"adb.exe", [](LeftoverEntry& e) { e.links = 2; })}, false},
      {"a tool whose final path is outside the folder",
       {with(L"adb.exe", [](LeftoverEntry& e) { e.inFolder = false; })}, false},
  };

  // All 3 owners times 14 DACLs times 13 contents give 546 combinations, and each is checked once
  // as it is and once as a link.
  for (const Owner& owner : owners) {
    for (const Dacl& dacl : dacls) {
      // The DACL check alone does not depend on the owner, so the same answer is expected on each
      // pass of the owner loop.
      EXPECT_EQ(IsToolFolderAccess(dacl.access), dacl.ours) << dacl.what;
      for (const Entries& content : contents) {
        LeftoverFolder folder;
        folder.owner = owner.owner;
        folder.access = dacl.access;
        folder.entries = content.entries;
        // A folder is removable exactly when its owner, its DACL and its entries all pass.
        EXPECT_EQ(IsRemovableLeftover(folder), owner.ours && dacl.ours && content.ours)
            << owner.what << " / " << dacl.what << " / " << content.what;
        // A folder that is itself a reparse point is refused in every combination, even when all
        // three parts pass.
        folder.isReparsePoint = true;
        EXPECT_FALSE(IsRemovableLeftover(folder)) << "the folder is a link: " << owner.what << " / " << dacl.what
                                                  << " / " << content.what;
      }
    }
  }
}

TEST(ToolFolderRules, JoinPathPutsExactlyOneBackslash) {
  EXPECT_EQ(JoinPath(L"C:\\ProgramData", L"x"), L"C:\\ProgramData\\x");
  EXPECT_EQ(JoinPath(L"C:\\ProgramData\\", L"x"), L"C:\\ProgramData\\x");
  EXPECT_EQ(JoinPath(L"C:\\", L"x"), L"C:\\x");
}

}  // namespace
