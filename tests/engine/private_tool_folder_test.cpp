// The private tool folder under Wine. Wine keeps a folder's security descriptor but does not enforce
// it, so what is proved here are the decisions: the descriptor the folder is made with, its place
// and random name, a taken name refused, the tools ours byte for byte and held against writing and
// deleting, and which leftovers start-up removes.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/private_tool_folder_win.h"
#include "engine/tool_folder_rules.h"
#include "engine/tool_resource_ids.h"
#include "wine_test_support.h"

namespace {

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Resource(WORD number, const wchar_t* type) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  if (!resource) return std::string();
  return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, resource))),
                     SizeofResource(nullptr, resource));
}

struct Tool {
  WORD number;
  const wchar_t* type;
  const wchar_t* name;
};
const Tool kTools[] = {{IDR_ADB_EXE, L"EXE", L"adb.exe"},
                       {IDR_ADB_WINAPI_DLL, L"DLL", L"AdbWinApi.dll"},
                       {IDR_ADB_WINUSBAPI_DLL, L"DLL", L"AdbWinUsbApi.dll"}};

bool PlaceAll(PrivateToolFolder& folder) {
  for (const Tool& tool : kTools) {
    if (!folder.PlaceTool(tool.number, tool.type, tool.name)) return false;
  }
  return true;
}

// A folder made with the given SDDL descriptor.
bool MakeFolderWith(const std::wstring& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
  LocalFree(descriptor);
  return made;
}

// The SID of the user this test runs as, in SDDL form.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256] = {};
  DWORD length = 0;
  std::wstring sid;
  if (token && GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  if (token) CloseHandle(token);
  return sid;
}

class ToolFolder : public ::testing::Test {
 protected:
  void SetUp() override { parent_ = Wide(MakeScratchFolder("tarvo-engine-toolfolder")); }
  void TearDown() override { RemoveTreeOnceFree(Narrow(parent_)); }
  std::wstring parent_;  // ends in a backslash
};

// Reads the object's descriptor back with GetSecurityInfo: owned by Administrators, protected (no
// entries from the parent), and exactly two entries, full control for SYSTEM and for Administrators,
// passed on to files and subfolders.
void ExpectToolFolderSecurity(HANDLE object, SE_OBJECT_TYPE type) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) << "owned by Administrators";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the parent";
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 2u) << "SYSTEM and Administrators, nobody else";
  bool system = false, administrators = false;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(header->AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << "passed on, not inherited";
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    PSID sid = &ace->SidStart;
    system = system || IsWellKnownSid(sid, WinLocalSystemSid);
    administrators = administrators || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
  }
  EXPECT_TRUE(system && administrators);
  LocalFree(descriptor);
}

// Whether this platform keeps the descriptor a folder is made with (Wine does not: it gives every
// file the user as owner and a DACL made from the Unix mode).
bool PlatformKeepsFileDescriptors(const std::wstring& parent) {
  PrivateToolFolder probe;
  if (!probe.Create(parent)) return false;
  HANDLE handle = CreateFileW(probe.path().c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  Trustee owner = Trustee::kOther;
  FolderAccess access;
  const bool kept = handle != INVALID_HANDLE_VALUE && ReadFolderSecurity(handle, owner, access) &&
                    owner != Trustee::kOther && IsToolFolderAccess(access);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  probe.Remove(0);
  return kept;
}

// The attributes the folder is made with, applied to a kernel object (whose descriptor every
// platform keeps), and to the folder itself where the platform keeps file descriptors.
TEST_F(ToolFolder, MadeWithItsOwnSecurityDescriptor) {
  ToolFolderSecurity security;
  ASSERT_NE(security.attributes(), nullptr);
  HANDLE event = CreateEventW(security.attributes(), TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ExpectToolFolderSecurity(event, SE_KERNEL_OBJECT);
  // And the leftover rules, reading it as they read a folder, take it for exactly theirs.
  Trustee owner = Trustee::kOther;
  FolderAccess access;
  ASSERT_TRUE(ReadFolderSecurity(event, owner, access));
  EXPECT_EQ(owner, Trustee::kAdministrators);
  EXPECT_TRUE(IsToolFolderAccess(access));
  CloseHandle(event);

  if (!PlatformKeepsFileDescriptors(parent_)) {
    std::printf("this platform does not keep file descriptors: the folder's own is not read back\n");
    return;
  }
  PrivateToolFolder folder;
  ASSERT_TRUE(folder.Create(parent_));
  HANDLE handle = CreateFileW(folder.path().c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  ExpectToolFolderSecurity(handle, SE_FILE_OBJECT);
  CloseHandle(handle);
  EXPECT_TRUE(folder.Remove(0));
}

// Under the parent, of our name pattern, a new name each time; a name that is taken (by a folder or
// a file, whoever made it) is refused and what is there is left alone.
TEST_F(ToolFolder, RandomNameUnderTheParentRefusedIfTaken) {
  PrivateToolFolder first, second;
  ASSERT_TRUE(first.Create(parent_));
  ASSERT_TRUE(second.Create(parent_));
  for (const PrivateToolFolder* folder : {&first, &second}) {
    const std::wstring& path = folder->path();
    ASSERT_EQ(path.compare(0, parent_.size(), parent_), 0) << Narrow(path);
    EXPECT_TRUE(IsToolFolderName(path.substr(parent_.size()))) << Narrow(path);
  }
  EXPECT_NE(first.path(), second.path());

  const std::wstring taken = ToolFolderName(reinterpret_cast<const unsigned char*>("0123456789abcdef"));
  ASSERT_TRUE(CreateDirectoryW((parent_ + taken).c_str(), nullptr));
  WriteWholeFile(Narrow(parent_ + taken) + "\\adb.exe", "planted");
  PrivateToolFolder third;
  EXPECT_FALSE(third.CreateNamed(parent_, taken));
  EXPECT_EQ(third.path(), L"");
  std::string planted;
  ASSERT_TRUE(ReadWholeFile(Narrow(parent_ + taken) + "\\adb.exe", planted));
  EXPECT_EQ(planted, "planted");

  const std::wstring file = ToolFolderName(reinterpret_cast<const unsigned char*>("fedcba9876543210"));
  WriteWholeFile(Narrow(parent_ + file), "a file");
  EXPECT_FALSE(third.CreateNamed(parent_, file));
  EXPECT_FALSE(third.Create(parent_ + L"no-such-parent"));
  EXPECT_TRUE(first.Remove(0) && second.Remove(0));
}

// The tools are written whole and read back as ours; while the folder lives nobody can write,
// replace or delete them, or rename or delete the folder; Remove lets go and takes them all away,
// with the log the adb server keeps there.
TEST_F(ToolFolder, ToolsAreOursAndHeldUntilRemoved) {
  PrivateToolFolder folder;
  ASSERT_TRUE(folder.Create(parent_));
  ASSERT_TRUE(PlaceAll(folder));
  for (const Tool& tool : kTools) {
    const std::wstring path = folder.path() + L"\\" + tool.name;
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(Narrow(path), bytes));
    EXPECT_TRUE(bytes == Resource(tool.number, tool.type)) << Narrow(tool.name);
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing: " << Narrow(tool.name);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(DeleteFileW(path.c_str())) << Narrow(tool.name);
    EXPECT_FALSE(MoveFileW(path.c_str(), (path + L".old").c_str())) << Narrow(tool.name);
  }
  EXPECT_FALSE(folder.PlaceTool(IDR_ADB_EXE, L"EXE", L"adb.exe")) << "an existing file is never taken over";
  EXPECT_FALSE(MoveFileW(folder.path().c_str(), (parent_ + L"moved").c_str())) << "the folder was renamed";
  EXPECT_TRUE(Exists(folder.path()));

  WriteWholeFile(Narrow(folder.path() + L"\\adb.log"), "server log\n");
  const std::wstring path = folder.path();
  EXPECT_TRUE(folder.Remove(0));
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(folder.path(), L"");
}

// Reads every folder as made with the tool folder's descriptor, for a platform that keeps none.
bool ReadAsToolFolderSecurity(HANDLE, Trustee& owner, FolderAccess& access) {
  owner = Trustee::kAdministrators;
  access = ToolFolderAccess();
  return true;
}

// Start-up removes what a killed run left (its folder, whole or half written) and nothing else: a
// folder of our pattern owned by the user or with another DACL, one holding anything but our
// tools or a tool that is also linked from elsewhere, a name outside the pattern, and the folder of
// a run that is still going all stay, with everything inside them.
TEST_F(ToolFolder, LeftoversOfKilledRunsOnly) {
  std::vector<std::wstring> killed;
  for (int tools : {3, 1, 0}) {
    PrivateToolFolder run;
    ASSERT_TRUE(run.Create(parent_));
    for (int i = 0; i < tools; ++i) ASSERT_TRUE(run.PlaceTool(kTools[i].number, kTools[i].type, kTools[i].name));
    killed.push_back(run.path());
  }  // the handles go as with a killed process; the folders stay
  WriteWholeFile(Narrow(killed[0]) + "\\adb.log", "the adb server's log");

  std::wstring withExtra;
  {
    PrivateToolFolder run;
    ASSERT_TRUE(run.Create(parent_));
    ASSERT_TRUE(PlaceAll(run));
    withExtra = run.path();
  }
  WriteWholeFile(Narrow(withExtra) + "\\version.dll", "planted");

  // Made by the user (standing for a program without administrator rights): the user's own.
  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  const std::wstring usersOwn = parent_ + ToolFolderName(reinterpret_cast<const unsigned char*>("made-by-the-user"));
  ASSERT_TRUE(MakeFolderWith(usersOwn, L"O:" + user + L"D:P(A;OICI;FA;;;WD)"));
  WriteWholeFile(Narrow(usersOwn) + "\\adb.exe", "planted");

  const std::wstring nested = parent_ + ToolFolderName(reinterpret_cast<const unsigned char*>("with-a-subfolder"));
  ASSERT_TRUE(MakeFolderWith(nested, kToolFolderSecurity));
  ASSERT_TRUE(CreateDirectoryW((nested + L"\\sub").c_str(), nullptr));
  WriteWholeFile(Narrow(nested) + "\\sub\\adb.exe", "planted");

  // A tool that is a second name of a file elsewhere: deleting it would take nothing away, and what
  // the rules judged would not be the whole file.
  const std::wstring linked = parent_ + ToolFolderName(reinterpret_cast<const unsigned char*>("with-a-hard-link"));
  ASSERT_TRUE(MakeFolderWith(linked, kToolFolderSecurity));
  WriteWholeFile(Narrow(parent_) + "elsewhere.txt", "someone's file");
  ASSERT_TRUE(CreateHardLinkW((linked + L"\\adb.exe").c_str(), (parent_ + L"elsewhere.txt").c_str(), nullptr));

  const std::wstring otherName = parent_ + L"TarvoTool-adb-0";
  ASSERT_TRUE(MakeFolderWith(otherName, kToolFolderSecurity));

  PrivateToolFolder running;
  ASSERT_TRUE(running.Create(parent_));
  ASSERT_TRUE(PlaceAll(running));

  std::vector<std::wstring> kept = {withExtra + L"\\version.dll", nested + L"\\sub\\adb.exe", linked + L"\\adb.exe",
                                    parent_ + L"elsewhere.txt", otherName};
  for (const Tool& tool : kTools) kept.push_back(running.path() + L"\\" + tool.name);
  auto expectKept = [&] {
    for (const std::wstring& path : kept) EXPECT_TRUE(Exists(path)) << Narrow(path);
  };

  // The descriptors as the platform reports them: the user's folder stays whatever it holds.
  // (Where the platform keeps no descriptors, every folder reads as the user's, and none goes.)
  const bool descriptorsKept = PlatformKeepsFileDescriptors(parent_);
  EXPECT_EQ(RemoveLeftoverToolFolders(parent_), descriptorsKept ? 3 : 0);
  std::string planted;
  ASSERT_TRUE(ReadWholeFile(Narrow(usersOwn) + "\\adb.exe", planted));
  EXPECT_EQ(planted, "planted");
  expectKept();

  // Every folder read as made with our descriptor: the killed runs' go (and the user's, which now
  // reads as ours, holding only a tool's name); the others stay as they were.
  EXPECT_EQ(RemoveLeftoverToolFolders(parent_, &ReadAsToolFolderSecurity), descriptorsKept ? 1 : 4);
  for (const std::wstring& path : killed) EXPECT_FALSE(Exists(path)) << Narrow(path);
  EXPECT_FALSE(Exists(usersOwn));
  expectKept();
  std::string elsewhere;
  ASSERT_TRUE(ReadWholeFile(Narrow(parent_) + "elsewhere.txt", elsewhere));
  EXPECT_EQ(elsewhere, "someone's file");
  EXPECT_TRUE(running.Remove(0));
}

}  // namespace
