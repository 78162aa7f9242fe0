// Makes TarvoTool's registry key (HKLM "SOFTWARE\TarvoTool", 32-bit view) not writable for a test,
// and puts it back exactly as it was.
//
//   registry_lock.exe lock <state file>    saves the key's state (whether it existed, its "uuid"
//                                          value, its security) to the file, removes "uuid", and
//                                          denies everyone setting values and creating subkeys
//   registry_lock.exe unlock <state file>  restores the saved security and value (or removes the
//                                          key when it did not exist before), then deletes the file
// Exit code 0 on success.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <sddl.h>
#include <string>
#include <vector>

namespace {

// Both functions open this path under HKEY_LOCAL_MACHINE with kView, so lock and unlock always
// address the same 32-bit registry view on 64-bit Windows.
const wchar_t kKey[] = L"SOFTWARE\\TarvoTool";
const REGSAM kView = KEY_WOW64_32KEY;

// Writes each byte as two lowercase hex digits, e.g. {0x0a, 0xff} gives "0aff"; an empty vector
// gives an empty string.
std::string Hex(const std::vector<BYTE>& bytes) {
  std::string out;
  char two[3];
  for (BYTE b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Reads the text two characters at a time, so "0aff" gives {0x0a, 0xff}; a trailing odd character
// is ignored.
std::vector<BYTE> Unhex(const std::string& text) {
  std::vector<BYTE> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

// Creates the key when it is missing, and the disposition records whether it was already there, so
// that unlock knows to delete a key that lock created.
int Lock(const wchar_t* stateFile) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_lock: cannot open the key\n");
    return 1;
  }
  const bool existed = disposition == REG_OPENED_EXISTING_KEY;
  DWORD type = 0, size = 0;
  std::vector<BYTE> value;
  // The first query passes no buffer and only learns the size; the second fills the buffer, and
  // the resize keeps just the bytes actually returned.
  bool hasValue = RegQueryValueExA(key, "uuid", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (hasValue) {
    value.resize(size);
    hasValue = RegQueryValueExA(key, "uuid", nullptr, &type, value.data(), &size) == ERROR_SUCCESS;
    value.resize(size);
  }
  DWORD sdSize = 0;
  // Same two-step pattern for the DACL: a size of zero, or a failed second read, stops before
  // anything is changed.
  RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &sdSize);
  std::vector<BYTE> sd(sdSize);
  if (sdSize == 0 || RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd.data(), &sdSize) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_lock: cannot read the key's security\n");
    RegCloseKey(key);
    return 1;
  }

  FILE* file = _wfopen(stateFile, L"w");
  if (file == nullptr) {
    RegCloseKey(key);
    return 1;
  }
  // Produces lines such as "existed=1", "value=0", "type=0", "data=" and "sd=<hex>"; with no uuid
  // value, data is empty.
  std::fprintf(file, "existed=%d\nvalue=%s\ntype=%lu\ndata=%s\nsd=%s\n", existed ? 1 : 0, hasValue ? "1" : "0",
               static_cast<unsigned long>(type), Hex(value).c_str(), Hex(sd).c_str());
  std::fclose(file);

  // Removing uuid before the lock means the program under test finds no value and cannot write a
  // new one.
  RegDeleteValueA(key, "uuid");
  PSECURITY_DESCRIPTOR locked = nullptr;
  // Deny KEY_SET_VALUE | KEY_CREATE_SUB_KEY to everyone; everything else stays allowed.
  ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;0x6;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &locked,
                                                       nullptr);
  // The key was opened with KEY_ALL_ACCESS, which includes WRITE_DAC; the deny entry comes before
  // the allow entry, so it takes precedence.
  LONG result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, locked);
  LocalFree(locked);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? 0 : 1;
}

int Unlock(const wchar_t* stateFile) {
  FILE* file = _wfopen(stateFile, L"r");
  if (file == nullptr) {
    std::fprintf(stderr, "registry_lock: no state file\n");
    return 1;
  }
  std::string existed, hasValue, type, data, sd;
  // Each saved line must fit this buffer, the hex security descriptor being the longest.
  char line[65536];
  while (std::fgets(line, sizeof line, file)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string name = text.substr(0, eq), value = text.substr(eq + 1);
    if (name == "existed") existed = value;
    if (name == "value") hasValue = value;
    if (name == "type") type = value;
    if (name == "data") data = value;
    if (name == "sd") sd = value;
  }
  std::fclose(file);

  HKEY key = nullptr;
  // Only WRITE_DAC is asked for here, since the locked DACL denies KEY_SET_VALUE; the value can be
  // written only after the old security is back.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, WRITE_DAC | READ_CONTROL | kView, &key) != ERROR_SUCCESS) {
    std::fprintf(stderr, "registry_lock: cannot open the key\n");
    return 1;
  }
  std::vector<BYTE> descriptor = Unhex(sd);
  LONG result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data());
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return 1;

  // A missing "existed" line counts as the key not having existed, so the key is deleted.
  if (existed != "1") {
    result = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, kView, 0);
  } else if (hasValue == "1") {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | kView, &key) != ERROR_SUCCESS) return 1;
    std::vector<BYTE> bytes = Unhex(data);
    // The type was saved as a decimal number and is read back the same way.
    result = RegSetValueExA(key, "uuid", 0, std::strtoul(type.c_str(), nullptr, 10), bytes.data(),
                            static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
  }
  // The state file is kept on failure, so the unlock can be run again.
  if (result == ERROR_SUCCESS) _wremove(stateFile);
  return result == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"lock") == 0) return Lock(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"unlock") == 0) return Unlock(argv[2]);
  // Exit code 2 marks wrong usage, apart from the 1 that the operations return on failure.
  std::fprintf(stderr, "usage: registry_lock.exe lock|unlock <state file>\n");
  return 2;
}
