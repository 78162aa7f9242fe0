#include "engine/copied_log.h"

#include "datareport/report_schema.h"

namespace {

// "Windows 10 64位"; a release the report's table does not name, or one not detected, says so.
std::wstring WindowsText(std::int32_t subPlatform, bool is64Bit) {
  const char* name = nullptr;
  int bits = 0;
  std::wstring text;
  if (WindowsReleaseOf(subPlatform, name, bits)) {
    text.assign(name, name + std::char_traits<char>::length(name));
  } else {
    text = IsOtherWindows(subPlatform) ? L"Windows（其他版本）" : L"Windows（版本未知）";
  }
  return text + L" " + (is64Bit ? L"64" : L"32") + L"位";
}

// Lone LF and lone CR become CR LF; CR LF stays as it is.
std::wstring WithWindowsLineEnds(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::wstring CopiedLogText(const std::wstring& program, std::int32_t subPlatform, bool is64Bit,
                           const std::optional<std::vector<std::wstring>>& devices, const std::wstring& log) {
  std::wstring header = program + L"\n" + WindowsText(subPlatform, is64Bit) + L"\n设备列表：";
  if (!devices) {
    header += L"（未列出）\n";
  } else if (devices->empty()) {
    header += L"（无设备）\n";
  } else {
    header += L"\n";
    for (const std::wstring& line : *devices) header += line + L"\n";
  }
  return WithWindowsLineEnds(header + L"\n" + log);
}
