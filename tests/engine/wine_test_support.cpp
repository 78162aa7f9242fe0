#include "wine_test_support.h"

#include <shellapi.h>

#include <vector>

#include "engine/host_commands.h"

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string MakeScratchFolder(const std::string& prefix) {
  char temp[MAX_PATH + 1] = {};
  GetTempPathA(sizeof temp, temp);
  std::string folder = std::string(temp) + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount());
  RemoveTree(folder);
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder + "\\";
}

void RemoveTree(const std::string& folder) {
  std::string from = folder;
  while (!from.empty() && from.back() == '\\') from.pop_back();
  from.push_back('\0');
  from.push_back('\0');
  SHFILEOPSTRUCTA op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  SHFileOperationA(&op);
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
  RemoveTree(folder_);
}

void PhoneBench::SetScenario(const std::string& scenario) { WriteWholeFile(folder_ + "scenario.ini", scenario); }

std::string PhoneBench::CommandLog() const {
  std::string log;
  ReadWholeFile(folder_ + "commands.log", log);
  return log;
}

void PhoneBench::Stop(const std::string& adbPath) {
  std::string ignored;
  for (int port : {9588, 5037, 5039, 5041, 5043, 5045, 5047, 5049, 5051}) {
    RunCaptured(ignored, "\"%s\" -P %d kill-server", adbPath.c_str(), port);
  }
}
