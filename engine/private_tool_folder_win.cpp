#include "engine/private_tool_folder_win.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "engine/embedded_resource_win.h"
#include "engine/tool_folder_rules.h"

// O:BA owner Administrators; D:P a protected DACL (nothing inherited from the parent); full file
// access (FA) for SYSTEM (SY) and Administrators (BA), inherited by files (OI) and subfolders (CI).
const wchar_t kToolFolderSecurity[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

namespace {

constexpr DWORD kRemovalRetryMs = 100;

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// The entries of a folder, without following anything; false when they cannot be listed.
bool ListEntries(const std::wstring& folder, std::vector<LeftoverEntry>& entries) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(JoinPath(folder, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    LeftoverEntry entry;
    entry.name = found.cFileName;
    entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isReparsePoint = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back(entry);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

// Removes one folder of our name pattern if the rules allow it.
bool RemoveLeftover(const std::wstring& folder, DWORD attributes, bool (*ownedByAdministrators)(HANDLE)) {
  LeftoverFolder facts;
  facts.isReparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (facts.isReparsePoint) return false;  // a link to somewhere else: never opened, never followed
  // Held without delete sharing while it is examined and emptied, so that it cannot be swapped.
  owned::Handle handle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle.get(), &information)) return false;
  facts.isReparsePoint = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.ownedByAdministrators = ownedByAdministrators(handle.get());
  if (!ListEntries(folder, facts.entries) || !IsRemovableLeftover(facts)) return false;
  for (const LeftoverEntry& entry : facts.entries) {
    if (!entry.isDirectory) DeleteFileW(JoinPath(folder, entry.name).c_str());
  }
  handle.Close();
  return RemoveDirectoryW(folder.c_str()) != FALSE;
}

}  // namespace

ToolFolderSecurity::ToolFolderSecurity() {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kToolFolderSecurity, SDDL_REVISION_1, &descriptor_,
                                                            nullptr)) {
    descriptor_ = nullptr;
  }
  attributes_ = {sizeof attributes_, descriptor_, FALSE};
}

ToolFolderSecurity::~ToolFolderSecurity() { LocalFree(descriptor_); }

bool OwnedByAdministrators(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool ours = owner != nullptr && (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                         IsWellKnownSid(owner, WinLocalSystemSid));
  LocalFree(descriptor);
  return ours;
}

std::wstring ProgramDataFolder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path != nullptr) folder = path;
  CoTaskMemFree(path);
  return folder;
}

bool PrivateToolFolder::Create(const std::wstring& parent) {
  unsigned char random[kToolFolderRandomBytes] = {};
  // The system's own generator (advapi32's RtlGenRandom): a name nobody can foresee.
  if (!RtlGenRandom(random, sizeof random)) return false;
  return CreateNamed(parent, ToolFolderName(random));
}

bool PrivateToolFolder::CreateNamed(const std::wstring& parent, const std::wstring& name) {
  if (parent.empty() || !path_.empty()) return false;
  ToolFolderSecurity security;
  if (security.attributes() == nullptr) return false;
  const std::wstring path = JoinPath(parent, name);
  // Made with its descriptor in one step, and only if the name is free: an existing entry of that
  // name (whoever made it, whatever it is) is never taken over.
  if (!CreateDirectoryW(path.c_str(), security.attributes())) return false;
  folder_ = owned::Handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder_) {
    RemoveDirectoryW(path.c_str());
    return false;
  }
  path_ = path;
  return true;
}

bool PrivateToolFolder::PlaceTool(std::uint16_t number, const wchar_t* type, const std::wstring& fileName) {
  if (path_.empty()) return false;
  const ResourceBytes bytes = EmbeddedResource(number, type);
  if (bytes.size == 0) return false;  // nothing of ours to run
  const std::wstring file = JoinPath(path_, fileName);
  owned::Handle writer(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writer) return false;
  const bool written = WriteAllBytes(writer.get(), bytes) && CloseHandle(writer.Detach());
  writer.Close();
  // Read access only, shared for reading only: the system can still load and run it, nobody can
  // change, replace or delete it. What is checked now is what will run.
  owned::Handle reader;
  if (written) {
    reader = owned::Handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!reader || !HoldsExactly(reader.get(), bytes)) {
    reader.Close();
    DeleteFileW(file.c_str());
    return false;
  }
  held_.push_back(std::move(reader));
  files_.push_back(fileName);
  return true;
}

int PrivateToolFolder::EndProgramsRunningFromIt(unsigned waitMs) const {
  if (path_.empty()) return 0;
  // The image path may come in the long or in the short form of the folder.
  std::vector<std::wstring> prefixes = {LowerAscii(path_ + L"\\")};
  wchar_t shortPath[MAX_PATH] = {};
  DWORD length = GetShortPathNameW(path_.c_str(), shortPath, MAX_PATH);
  if (length > 0 && length < MAX_PATH) prefixes.push_back(LowerAscii(std::wstring(shortPath, length) + L"\\"));
  owned::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  std::vector<owned::Handle> ended;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    owned::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                      entry.th32ProcessID));
    if (!process) continue;
    std::vector<wchar_t> image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &size)) continue;
    const std::wstring name = LowerAscii(std::wstring(image.data(), size));
    for (const std::wstring& prefix : prefixes) {
      if (name.compare(0, prefix.size(), prefix) == 0 && TerminateProcess(process.get(), 1)) {
        ended.push_back(std::move(process));
        break;
      }
    }
  }
  const ULONGLONG start = GetTickCount64();
  for (const owned::Handle& process : ended) {
    const ULONGLONG spent = GetTickCount64() - start;
    WaitForSingleObject(process.get(), spent < waitMs ? static_cast<DWORD>(waitMs - spent) : 0);
  }
  return static_cast<int>(ended.size());
}

bool PrivateToolFolder::Remove(unsigned boundMs) {
  if (path_.empty()) return true;
  held_.clear();
  folder_.Close();
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    bool filesGone = true;
    for (const std::wstring& name : files_) {  // in the order written: adb.exe first
      if (!DeleteFileW(JoinPath(path_, name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        filesGone = false;
        break;
      }
    }
    if (filesGone && !DeleteFileW(JoinPath(path_, kAdbServerLogName).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      filesGone = false;
    }
    if (filesGone && (RemoveDirectoryW(path_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)) {
      path_.clear();
      files_.clear();
      return true;
    }
    if (GetTickCount64() - start >= boundMs) return false;
    Sleep(kRemovalRetryMs);  // our adb server, just told to stop, may still hold adb.exe
  }
}

int RemoveLeftoverToolFolders(const std::wstring& parent, bool (*ownedByAdministrators)(HANDLE)) {
  if (parent.empty()) return 0;
  int removed = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(JoinPath(parent, std::wstring(kToolFolderPrefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = found.cFileName;
    if (!IsToolFolderName(name) || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (RemoveLeftover(JoinPath(parent, name), found.dwFileAttributes, ownedByAdministrators)) ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}
