// The environment the wizard's child programs (adb and the system's tools) run with. The program runs
// elevated, while the user's own variables can be changed by any program of the user: the children
// get the system's own variables only, TEMP and TMP pointing at a folder of the run, and no variable
// that steers adb (ADB_*, ANDROID_*: its server port, the phone it picks, its keys and its log).
#pragma once
#include <string>
#include <vector>

// Whether a variable of this name is kept from a child: ADB_* and ANDROID_*, in any letter case.
bool IsAdbSteeringVariable(const std::wstring& name);

// The entries ("NAME=value") for a child, from the system's own variables: entries without a name
// (the per-drive current folders "=C:=…") and those IsAdbSteeringVariable names are dropped, and
// `passedOn` entries replace those of their names or are added. When tempFolder is not empty, TEMP
// and TMP name it. Sorted by name, letter case aside, as Windows keeps an environment.
std::vector<std::wstring> ChildEnvironment(const std::vector<std::wstring>& systemVariables,
                                           const std::wstring& tempFolder,
                                           const std::vector<std::wstring>& passedOn);

// The entries of an environment block (each ended by a NUL, one more NUL at the end), and back.
std::vector<std::wstring> EnvironmentEntries(const wchar_t* block);
std::wstring EnvironmentBlock(const std::vector<std::wstring>& entries);

// The system's own variables, as a process started with no user's token gets them (the machine's
// environment). Falls back to the few a program needs (SystemRoot, windir, SystemDrive, PATH of the
// Windows folders, ComSpec) where the system cannot give them.
std::vector<std::wstring> SystemEnvironment();
// The variables of this process that a test build hands on to its stand-ins for adb (the phone
// simulator's state folder, the real-adb bridge's port), as "NAME=value"; none in a release build.
std::vector<std::wstring> TestStandInVariables();
