// The private folder that one activation run writes the adb tools into and runs them from. The
// program runs elevated, so what it runs must come from a folder that only administrators can
// change, and must be our own bytes: the folder is made afresh for each run under %ProgramData%
// with a security descriptor of its own, and the tools in it are held open against writing and
// deleting while they may run.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tool_folder_rules.h"
#include "platform/owned_handles.h"

// %ProgramData% (FOLDERID_ProgramData): standard users may add entries there but cannot rename or
// delete other users' entries. "" when the system cannot tell.
std::wstring ProgramDataFolder();

// The security descriptor every tool folder is created with: owned by Administrators, full control
// for SYSTEM and Administrators (passed on to the files inside), nothing for anyone else, and no
// entries inherited from the parent.
extern const wchar_t kToolFolderSecurity[];

// kToolFolderSecurity as the attributes CreateDirectoryW takes; owns the descriptor.
class ToolFolderSecurity {
 public:
  ToolFolderSecurity();
  ~ToolFolderSecurity();
  ToolFolderSecurity(const ToolFolderSecurity&) = delete;
  ToolFolderSecurity& operator=(const ToolFolderSecurity&) = delete;
  // Null when the descriptor could not be built.
  SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_ = {};
};

// The owner and the DACL of the folder behind the handle (opened with READ_CONTROL), as the leftover
// rules of tool_folder_rules.h see them. False when they cannot be read.
bool ReadFolderSecurity(HANDLE folder, Trustee& owner, FolderAccess& access);
using FolderSecurityReader = bool (*)(HANDLE folder, Trustee& owner, FolderAccess& access);

// How long the tools may still be held by our stopping adb server when a run's folder is removed
// on its way out, and how long a process that ends during a run spends on its folder.
constexpr unsigned kToolFolderRemovalBoundMs = 10000;
constexpr unsigned kToolFolderRemovalAtExitMs = 500;

class PrivateToolFolder {
 public:
  PrivateToolFolder() = default;
  PrivateToolFolder(const PrivateToolFolder&) = delete;
  PrivateToolFolder& operator=(const PrivateToolFolder&) = delete;
  // Lets go of the handles; the folder stays (start-up removes it later) unless Remove ran.
  ~PrivateToolFolder() = default;

  // Creates a folder of a fresh random name under parent, atomically with kToolFolderSecurity, and
  // holds a handle to it that denies deleting or renaming it. False when it cannot be made.
  bool Create(const std::wstring& parent);
  // The same with a given name; false (and the existing entry left alone) when the name is taken.
  bool CreateNamed(const std::wstring& parent, const std::wstring& name);
  // The folder's path, without a final backslash; "" before Create.
  const std::wstring& path() const { return path_; }

  // Writes resource (number, type) as a new file of that name in the folder, then holds it open for
  // reading only (denying write and delete to everyone) and checks that it holds exactly the
  // resource's bytes. False, with no file left, when it cannot be written whole or reads back
  // otherwise.
  bool PlaceTool(std::uint16_t number, const wchar_t* type, const std::wstring& fileName);

  // Ends every program running from the folder (our adb server and clients: nobody else can put a
  // program there) and waits up to waitMs for them to be gone. Returns how many were ended.
  int EndProgramsRunningFromIt(unsigned waitMs) const;

  // Lets go of the tools and the folder, then removes them, trying again every 100 ms for up to
  // boundMs while a program that is stopping still holds them. adb.exe goes first and the libraries
  // only once it is gone, so that an adb just starting never finds its libraries missing (and a
  // stop command never fails to stop). True when the folder is gone.
  bool Remove(unsigned boundMs);

 private:
  std::wstring path_;
  owned::Handle folder_;
  std::vector<owned::Handle> held_;
  std::vector<std::wstring> files_;
};

// Removes the folders of our name pattern under parent that killed runs left behind. Only plain
// folders owned by Administrators or SYSTEM with exactly the DACL of kToolFolderSecurity, holding
// nothing but our three tools as plain files of one link each, are removed; anything else is left
// alone and not followed. The folder is held against renaming while it is judged, each file is
// opened without following links and deleted through that handle, and so is the folder at the end.
// Returns how many were removed. readSecurity is a seam for platforms that keep no descriptors on
// files.
int RemoveLeftoverToolFolders(const std::wstring& parent, FolderSecurityReader readSecurity = &ReadFolderSecurity);
