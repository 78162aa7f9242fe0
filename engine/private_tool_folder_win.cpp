#include "engine/private_tool_folder_win.h"

#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "engine/embedded_resource_win.h"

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

// The names in the folder behind the handle (opened with FILE_LIST_DIRECTORY), "." and ".." left
// out; false when they cannot be listed. Read through the handle, so that they are the names in the
// very folder that is held.
bool ListNames(HANDLE folder, std::vector<std::wstring>& names) {
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the records
  const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof buffer[0]);
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(), bytes)) {
    kind = FileIdBothDirectoryInfo;
    const auto* record = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(name);
      if (info->NextEntryOffset == 0) break;
      record += info->NextEntryOffset;
    }
  }
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// The path the file system resolves the handle to; "" when it cannot tell.
std::wstring FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

// Whether path names an entry directly inside folder (both final paths; letter case aside).
bool IsDirectlyIn(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != L'\\') return false;
  if (path.find(L'\\', folder.size() + 1) != std::wstring::npos) return false;
  return CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

bool MarkForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

Trustee TrusteeOf(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return Trustee::kOther;
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return Trustee::kSystem;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return Trustee::kAdministrators;
  return Trustee::kOther;
}

// Removes one folder of our name pattern if the rules allow it, by handles only: what was judged is
// what goes.
bool RemoveLeftover(const std::wstring& folder, DWORD attributes, FolderSecurityReader readSecurity) {
  LeftoverFolder facts;
  facts.isReparsePoint = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (facts.isReparsePoint) return false;  // a link to somewhere else: never opened, never followed
  // Held without delete sharing while it is examined and emptied, so that nobody can rename,
  // replace or delete it meanwhile; it is removed through this handle at the end.
  owned::Handle handle(CreateFileW(folder.c_str(), DELETE | READ_CONTROL | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return false;
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle.get(), &information)) return false;
  facts.isReparsePoint = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::wstring finalFolder = FinalPath(handle.get());
  std::vector<std::wstring> names;
  if (!readSecurity(handle.get(), facts.owner, facts.access) || finalFolder.empty() || !ListNames(handle.get(), names)) {
    return false;
  }
  // Each entry opened as itself (a link is not followed) and shared with nobody: one that another
  // process holds, such as the tools of a run that is still going, cannot be opened, and its folder
  // stays.
  std::vector<owned::Handle> files;
  for (const std::wstring& name : names) {
    owned::Handle file(CreateFileW(JoinPath(folder, name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || !GetFileInformationByHandle(file.get(), &information)) return false;
    LeftoverEntry entry;
    entry.name = name;
    entry.isDirectory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isReparsePoint = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.links = information.nNumberOfLinks;
    entry.inFolder = IsDirectlyIn(FinalPath(file.get()), finalFolder);
    facts.entries.push_back(entry);
    files.push_back(std::move(file));
  }
  if (!IsRemovableLeftover(facts)) return false;
  for (const owned::Handle& file : files) {
    if (!MarkForDeletion(file.get())) return false;
  }
  files.clear();  // the files go as their handles close
  return MarkForDeletion(handle.get());  // and the folder as its handle closes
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

bool ReadFolderSecurity(HANDLE folder, Trustee& owner, FolderAccess& access) {
  PSID ownerSid = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &ownerSid,
                      nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  bool read = GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE;
  owner = TrusteeOf(ownerSid);
  access = FolderAccess();
  access.present = dacl != nullptr;
  access.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (WORD i = 0; read && dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    read = GetAce(dacl, i, reinterpret_cast<void**>(&header)) != FALSE;
    if (!read) break;
    AccessEntry entry;  // any kind but an allowing entry stays "not allowing"
    entry.flags = header->AceFlags;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      entry.allows = true;
      entry.mask = allowed->Mask;
      entry.trustee = TrusteeOf(const_cast<DWORD*>(&allowed->SidStart));
    }
    access.entries.push_back(entry);
  }
  LocalFree(descriptor);
  return read;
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

int RemoveLeftoverToolFolders(const std::wstring& parent, FolderSecurityReader readSecurity) {
  if (parent.empty()) return 0;
  int removed = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(JoinPath(parent, std::wstring(kToolFolderPrefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = found.cFileName;
    if (!IsToolFolderName(name) || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (RemoveLeftover(JoinPath(parent, name), found.dwFileAttributes, readSecurity)) ++removed;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}
