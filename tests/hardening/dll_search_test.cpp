// The restriction of the DLL search that TarvoTool.exe carries (ui/system_dll_search.cpp), linked
// into this program the same way: from the first static initialiser on, a DLL that lies beside the
// program, or in the current folder, is not found by its name, though it loads by its full path.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

const wchar_t kBesideName[] = L"tarvo_beside.dll";

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return program.substr(0, program.find_last_of(L'\\') + 1);
}

bool LoadsByName() {
  HMODULE module = LoadLibraryW(kBesideName);
  if (module != nullptr) FreeLibrary(module);
  return module != nullptr;
}

// Asked while the static objects are initialised, before main.
const bool g_loadedDuringStaticInitialisation = LoadsByName();

TEST(DllSearch, DllBesideTheProgramIsNotFoundByItsName) {
  EXPECT_FALSE(g_loadedDuringStaticInitialisation) << "found while static objects were initialised";
  EXPECT_FALSE(LoadsByName()) << "found in the program's folder";
  wchar_t saved[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(ProgramFolder().c_str()));
  EXPECT_FALSE(LoadsByName()) << "found in the current folder";
  SetCurrentDirectoryW(saved);

  HMODULE byPath = LoadLibraryW((ProgramFolder() + kBesideName).c_str());
  EXPECT_NE(byPath, nullptr) << "the DLL itself does not load";
  if (byPath != nullptr) FreeLibrary(byPath);
}

}  // namespace
