#include "wine_test_support.h"

#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "engine/device_toolkit.h"
#include "engine/host_commands.h"
#include "engine/tool_resource_ids.h"

static std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The bench's own temporary folder, read once at start-up: tests point TMP elsewhere (even at paths
// too long for GetTempPathA), and scratch folders must still land in a real, absolute place.
static const std::string& BenchTempFolder() {
  static const std::string folder = [] {
    char temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof temp, temp);
    return length > 0 && length < sizeof temp ? std::string(temp, length) : std::string("C:\\windows\\temp\\");
  }();
  return folder;
}
static const bool benchTempFolderRead = !BenchTempFolder().empty();

std::string MakeScratchFolder(const std::string& prefix) {
  std::string folder = BenchTempFolder() + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount());
  RemoveTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + "\\";
}

// Deletes only what a test made itself: an absolute path whose last component begins with "tarvo-".
// Anything else (an empty or relative path, which the shell would resolve against the current
// directory) is refused, so a test can never wipe the folder it was started from.
static bool IsScratchPath(const std::string& path) {
  if (path.size() < 4 || path[1] != ':' || path[2] != '\\') return false;
  size_t last = path.find_last_of('\\');
  return path.compare(last + 1, 6, "tarvo-") == 0 && path.find("..") == std::string::npos &&
         path.find_first_of("*?") == std::string::npos;
}

// Deletes a folder and everything below it by full wide paths with the long-path prefix. The
// shell's own folder deletion is not used: under Wine it builds the paths of deeper entries in
// MAX_PATH buffers, and an entry whose path does not fit comes out as an empty, relative path,
// which then deletes the current directory's contents.
static void DeleteTreeWide(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        DeleteTreeWide(path);
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());  // a link: remove the link, never what it points to
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

void RemoveTree(const std::string& folder) {
  std::string from = folder;
  while (!from.empty() && from.back() == '\\') from.pop_back();
  if (!IsScratchPath(from)) {
    fprintf(stderr, "RemoveTree: refusing to delete \"%s\"\n", from.c_str());
    return;
  }
  DeleteTreeWide(L"\\\\?\\" + std::wstring(from.begin(), from.end()));
}

void RemoveTreeOnceFree(const std::string& folder) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    RemoveTree(folder);
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    Sleep(100);
  }
}

bool WaitUntil(DWORD ms, const std::function<bool()>& condition) {
  for (DWORD start = GetTickCount(); !condition(); Sleep(50)) {
    if (GetTickCount() - start > ms) return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  data.clear();
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) data.append(buffer, read);
  CloseHandle(file);
  return true;
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(file);
}

PhoneBench::PhoneBench(const std::string& scenario) : folder_(MakeScratchFolder("tarvo-engine-phone")) {
  SetEnvironmentVariableA("TARVO_PHONE_DIR", folder_.c_str());
  SetScenario(scenario);
}

PhoneBench::~PhoneBench() {
  SetEnvironmentVariableA("TARVO_PHONE_DIR", nullptr);
  RemoveTreeOnceFree(folder_);
}

void PhoneBench::SetScenario(const std::string& scenario) { WriteWholeFile(folder_ + "scenario.ini", scenario); }

std::string PhoneBench::CommandLog() const {
  std::string log;
  ReadWholeFile(folder_ + "commands.log", log);
  return log;
}

void PhoneBench::Stop(const std::string& adbPath) {
  // A run removes its tools when it ends: the simulator's servers are then stopped with a copy of
  // its own (any copy stops the servers of a port).
  std::string program = adbPath;
  if (program.empty() || GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::string tools = folder_ + "stop-tools\\";
    CreateDirectoryA(tools.c_str(), nullptr);
    ExtractResourceToFile(IDR_ADB_EXE, Widen(tools + "adb.exe").c_str(), L"EXE");
    ExtractResourceToFile(IDR_ADB_WINAPI_DLL, Widen(tools + "AdbWinApi.dll").c_str(), L"DLL");
    ExtractResourceToFile(IDR_ADB_WINUSBAPI_DLL, Widen(tools + "AdbWinUsbApi.dll").c_str(), L"DLL");
    program = tools + "adb.exe";
  }
  std::string ignored;
  for (int port : {9588, 5037, 5039, 5041, 5043, 5045, 5047, 5049, 5051}) {
    RunCaptured(ignored, "\"%s\" -P %d kill-server", program.c_str(), port);
  }
}
