// The environment the wizard's children get, from the system's variables: a pure rule, tested in
// both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tool_environment.h"

namespace {

using Entries = std::vector<std::wstring>;

// The system list holds cases the rule must drop: a name starting with "=", an entry without "=",
// and names starting with ANDROID_ or ADB_ in any case, while ADBX and ANDROIDX lack the
// underscore and stay.
TEST(ChildEnvironment, SystemVariablesWithoutAdbSteeringAndWithTheRunsTemp) {
  const Entries system = {L"windir=C:\\Windows", L"=C:=C:\\Users", L"TEMP=C:\\Windows\\TEMP",
                          L"Path=C:\\Windows\\system32", L"ANDROID_ADB_SERVER_PORT=5037", L"adb_vendor_keys=C:\\k",
                          L"Android_Serial=X", L"ADBX=kept", L"ANDROIDX=kept", L"tmp=C:\\Windows\\TEMP",
                          L"no equals sign"};
  struct Case {
    const char* name;
    std::wstring temp;
    Entries passedOn;
    Entries expected;
  } cases[] = {
      {"adb: TEMP and TMP in the run's folder", L"C:\\ProgramData\\TarvoTool-adb-1", {},
       {L"ADBX=kept", L"ANDROIDX=kept", L"Path=C:\\Windows\\system32", L"TEMP=C:\\ProgramData\\TarvoTool-adb-1",
        L"TMP=C:\\ProgramData\\TarvoTool-adb-1", L"windir=C:\\Windows"}},
      {"a system tool before the run has a folder: the system's own TEMP", L"", {},
       {L"ADBX=kept", L"ANDROIDX=kept", L"Path=C:\\Windows\\system32", L"TEMP=C:\\Windows\\TEMP",
        L"tmp=C:\\Windows\\TEMP", L"windir=C:\\Windows"}},
      {"handed on: replaces or adds, never steers adb", L"D:\\t",
       {L"WINDIR=D:\\Other", L"TARVO_PHONE_DIR=C:\\phone", L"ADB_TRACE=all"},
       {L"ADBX=kept", L"ANDROIDX=kept", L"Path=C:\\Windows\\system32", L"TARVO_PHONE_DIR=C:\\phone",
        L"TEMP=D:\\t", L"TMP=D:\\t", L"WINDIR=D:\\Other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole vectors are compared, so order matters too: each expected list is sorted by name, and
    // a TEMP of L"" leaves the system's TEMP and tmp as they were.
    EXPECT_EQ(ChildEnvironment(system, c.temp, c.passedOn), c.expected);
  }
}

TEST(EnvironmentBlock, EntriesEndedByNulAndOneMore) {
  const Entries entries = {L"A=1", L"B="};
  const std::wstring block = EnvironmentBlock(entries);
  // The length 8 (3 + 1 + 2 + 1 + 1) must be given, since a plain wide literal would end at its
  // first NUL.
  EXPECT_EQ(block, std::wstring(L"A=1\0B=\0\0", 8));
  // The block reads back into the same entries, and an empty list gives a block that reads back as
  // no entries.
  EXPECT_EQ(EnvironmentEntries(block.c_str()), entries);
  EXPECT_TRUE(EnvironmentEntries(EnvironmentBlock({}).c_str()).empty());
}

}  // namespace
