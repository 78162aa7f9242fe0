#include "engine/tool_environment.h"

#include <algorithm>

namespace {

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

std::wstring UpperName(const std::wstring& entry) {
  std::wstring name = entry.substr(0, entry.find(L'='));
  std::transform(name.begin(), name.end(), name.begin(), UpperAscii);
  return name;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

}  // namespace

bool IsAdbSteeringVariable(const std::wstring& name) {
  std::wstring upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
  return StartsWith(upper, L"ADB_") || StartsWith(upper, L"ANDROID_");
}

std::vector<std::wstring> ChildEnvironment(const std::vector<std::wstring>& systemVariables,
                                           const std::wstring& tempFolder,
                                           const std::vector<std::wstring>& passedOn) {
  std::vector<std::wstring> set = passedOn;
  if (!tempFolder.empty()) {
    set.push_back(L"TEMP=" + tempFolder);
    set.push_back(L"TMP=" + tempFolder);
  }
  const auto isSetHere = [&set](const std::wstring& name) {
    return std::any_of(set.begin(), set.end(), [&name](const std::wstring& e) { return UpperName(e) == name; });
  };
  std::vector<std::wstring> entries;
  for (const std::wstring& entry : systemVariables) {
    const std::wstring name = UpperName(entry);
    if (name.empty() || entry.find(L'=') == std::wstring::npos || isSetHere(name)) continue;
    entries.push_back(entry);
  }
  entries.insert(entries.end(), set.begin(), set.end());
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const std::wstring& e) { return IsAdbSteeringVariable(e.substr(0, e.find(L'='))); }),
                entries.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) { return UpperName(a) < UpperName(b); });
  return entries;
}

std::vector<std::wstring> EnvironmentEntries(const wchar_t* block) {
  std::vector<std::wstring> entries;
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::char_traits<wchar_t>::length(entry) + 1) {
    entries.emplace_back(entry);
  }
  return entries;
}

std::wstring EnvironmentBlock(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}
