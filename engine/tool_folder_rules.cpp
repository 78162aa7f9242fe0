#include "engine/tool_folder_rules.h"

#include <type_traits>

#include "engine/toolkit_data.h"

namespace {

const wchar_t kHexDigits[] = L"0123456789abcdef";

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

template <typename Char>
bool EqualsIgnoringAsciiCase(const std::wstring& a, const Char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(b[i])))) {
      return false;
    }
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace

std::wstring ToolFolderName(const unsigned char* randomBytes) {
  std::wstring name = kToolFolderPrefix;
  for (std::size_t i = 0; i < kToolFolderRandomBytes; ++i) {
    name += kHexDigits[randomBytes[i] >> 4];
    name += kHexDigits[randomBytes[i] & 0x0F];
  }
  return name;
}

bool IsToolFolderName(const std::wstring& name) {
  const std::wstring prefix = kToolFolderPrefix;
  if (name.size() != prefix.size() + 2 * kToolFolderRandomBytes || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

bool IsToolFileName(const std::wstring& name) {
  for (const EmbeddedTool& tool : kEmbeddedTools) {
    if (EqualsIgnoringAsciiCase(name, tool.fileName)) return true;
  }
  return false;
}

std::wstring JoinPath(const std::wstring& parent, const std::wstring& name) {
  std::wstring path = parent;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path + L"\\" + name;
}

FolderAccess ToolFolderAccess() {
  FolderAccess access;
  access.present = true;
  access.isProtected = true;
  for (Trustee trustee : {Trustee::kSystem, Trustee::kAdministrators}) {
    access.entries.push_back(AccessEntry{true, trustee, kFullFileAccess, kPassedOnToFilesAndFolders});
  }
  return access;
}

bool IsToolFolderAccess(const FolderAccess& access) {
  if (!access.present || !access.isProtected || access.entries.size() != 2) return false;
  bool system = false, administrators = false;
  for (const AccessEntry& entry : access.entries) {
    if (!entry.allows || entry.mask != kFullFileAccess || entry.flags != kPassedOnToFilesAndFolders) return false;
    system = system || entry.trustee == Trustee::kSystem;
    administrators = administrators || entry.trustee == Trustee::kAdministrators;
  }
  return system && administrators;
}

bool IsRemovableLeftover(const LeftoverFolder& folder) {
  if (folder.isReparsePoint || folder.owner == Trustee::kOther || !IsToolFolderAccess(folder.access)) return false;
  for (const LeftoverEntry& entry : folder.entries) {
    if (entry.name == L"." || entry.name == L"..") continue;
    if (entry.isDirectory || entry.isReparsePoint || entry.links != 1 || !entry.inFolder ||
        !(IsToolFileName(entry.name) || EqualsIgnoringAsciiCase(entry.name, kAdbServerLogName))) {
      return false;
    }
  }
  return true;
}
