// The rules of the private folder the adb tools run from: its name, which folders left behind by
// killed runs may be removed, and the paths inside it. No Win32 here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Folder names are this prefix and 32 lower-case hexadecimal digits (128 random bits).
constexpr const wchar_t* kToolFolderPrefix = L"TarvoTool-adb-";
constexpr std::size_t kToolFolderRandomBytes = 16;

// The folder name for these random bytes (kToolFolderRandomBytes of them).
std::wstring ToolFolderName(const unsigned char* randomBytes);
// Whether `name` is a folder name of ours: the prefix (exact case) and 32 lower-case hex digits.
bool IsToolFolderName(const std::wstring& name);

// Whether `name` is the file name of one of the embedded tools (in any letter case, as the file
// system compares names).
bool IsToolFileName(const std::wstring& name);

// The log the adb server writes into its temporary folder, which is the run's folder.
constexpr const wchar_t* kAdbServerLogName = L"adb.log";

// `parent` joined with `name` by exactly one backslash.
std::wstring JoinPath(const std::wstring& parent, const std::wstring& name);

// Whom a security identifier names, as far as the leftover rules care.
enum class Trustee { kSystem, kAdministrators, kOther };

// One entry of a folder's access-control list (DACL).
struct AccessEntry {
  bool allows = false;        // an access-allowed entry; every other kind (deny, audit, ...) is false
  Trustee trustee = Trustee::kOther;
  std::uint32_t mask = 0;     // the access it grants
  std::uint8_t flags = 0;     // the entry header's inheritance flags
};
struct FolderAccess {
  bool present = false;       // false: no DACL at all, which lets everyone do everything
  bool isProtected = false;   // nothing is inherited from the parent folder
  std::vector<AccessEntry> entries;
};

// What the tool folder's descriptor grants (kToolFolderSecurity in private_tool_folder_win.h): full
// file access (FILE_ALL_ACCESS), passed on to files and subfolders (OBJECT_INHERIT_ACE |
// CONTAINER_INHERIT_ACE), for SYSTEM and for Administrators, in a protected DACL.
constexpr std::uint32_t kFullFileAccess = 0x001F01FF;
constexpr std::uint8_t kPassedOnToFilesAndFolders = 0x03;

// That DACL.
FolderAccess ToolFolderAccess();
// Whether access is exactly that: protected, one full-access entry for SYSTEM and one for
// Administrators (in either order), and nothing else.
bool IsToolFolderAccess(const FolderAccess& access);

// What start-up sees of a folder of our name pattern, and of each entry in it as opened by handle
// (without following a link).
struct LeftoverEntry {
  std::wstring name;
  bool isDirectory = false;
  bool isReparsePoint = false;
  unsigned links = 1;         // hard links to the file
  bool inFolder = true;       // its final path, as the file system resolves it, is directly in the folder
};
struct LeftoverFolder {
  bool isReparsePoint = false;  // the folder itself is a link or a junction
  Trustee owner = Trustee::kOther;
  FolderAccess access;
  std::vector<LeftoverEntry> entries;  // "." and ".." may be among them
};

// A folder left by a killed run may be removed only when it is a plain folder owned by
// Administrators or SYSTEM, with exactly the tool folder's DACL, holding nothing but plain files
// named as our tools or as the adb server's log, each with one link and lying in the folder itself. Anything else (another
// owner, a DACL that lets anyone else in, a link, a subfolder, a file of another name or one that is
// also reachable elsewhere) is left alone and never followed.
bool IsRemovableLeftover(const LeftoverFolder& folder);
