// Placing the adb tools in a run's private folder on a volume that fills up: the write fails part
// way, and neither a true nor a cut-short adb.exe may come of it. run_on_small_volume.sh mounts the
// small volume and names it in TARVO_SMALL_VOLUME.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "engine/private_tool_folder_win.h"
#include "engine/tool_resource_ids.h"

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

DWORD ResourceSize(WORD number, const wchar_t* type) {
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  return resource ? SizeofResource(nullptr, resource) : 0;
}

ULONGLONG FreeBytes(const std::wstring& folder) {
  ULARGE_INTEGER free = {};
  GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr);
  return free.QuadPart;
}

// Takes all but `keep` bytes of the volume's free space.
bool Fill(const std::wstring& path, ULONGLONG keep, const std::wstring& folder) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static const char kChunk[4096] = {};
  DWORD written = 0;
  while (FreeBytes(folder) > keep + sizeof kChunk &&
         WriteFile(file, kChunk, sizeof kChunk, &written, nullptr) && written == sizeof kChunk) {
  }
  CloseHandle(file);
  return true;
}

DWORD FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) ? attributes.nFileSizeLow : 0;
}

TEST(PlaceTool, VolumeThatFillsUpLeavesNoPartialFile) {
  const std::wstring volume = Env(L"TARVO_SMALL_VOLUME");
  if (volume.empty()) GTEST_SKIP() << "no small volume (run through run_on_small_volume.sh)";
  const DWORD size = ResourceSize(IDR_ADB_EXE, L"EXE");
  ASSERT_GT(size, 16384u);
  PrivateToolFolder folder;
  ASSERT_TRUE(folder.Create(volume));
  const std::wstring adb = folder.path() + L"\\adb.exe";
  const std::wstring filler = volume + L"\\filler.bin";
  ASSERT_TRUE(Fill(filler, size / 2, volume));
  ASSERT_LT(FreeBytes(volume), size);

  EXPECT_FALSE(folder.PlaceTool(IDR_ADB_EXE, L"EXE", L"adb.exe"));
  EXPECT_EQ(GetFileAttributesW(adb.c_str()), INVALID_FILE_ATTRIBUTES) << "a cut-short adb.exe was left behind";

  // With room again, the same folder takes the whole file.
  ASSERT_TRUE(DeleteFileW(filler.c_str()));
  ASSERT_TRUE(folder.PlaceTool(IDR_ADB_EXE, L"EXE", L"adb.exe"));
  EXPECT_EQ(FileSize(adb), size);
  EXPECT_TRUE(folder.Remove(kToolFolderRemovalBoundMs));
}

}  // namespace
