// The rules of the private folder the adb tools run from: its name, which folders left behind by
// killed runs may be removed, and the paths inside it. No Win32 here.
#pragma once
#include <cstddef>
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

// What start-up sees of a folder of our name pattern.
struct LeftoverEntry {
  std::wstring name;
  bool isDirectory = false;
  bool isReparsePoint = false;
};
struct LeftoverFolder {
  bool isReparsePoint = false;        // the folder itself is a link or a junction
  bool ownedByAdministrators = false;  // its owner is the Administrators group or SYSTEM
  std::vector<LeftoverEntry> entries;  // "." and ".." may be among them
};

// A folder left by a killed run may be removed only when it is a plain folder owned by
// Administrators or SYSTEM and holds nothing but plain files named as our tools or the server's log. Anything else
// (another owner, a link, a subfolder, a file of another name) is left alone and never followed.
bool IsRemovableLeftover(const LeftoverFolder& folder);
