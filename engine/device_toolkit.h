// The device toolkit's operations on the computer: probing the USB stack and the installed
// software, writing the embedded adb tools to disk, and naming paths in the ANSI code page.
#pragma once
#include <cstdint>
#include <string>

#include "engine/command_runner.h"
#include "engine/device_text.h"
#include "engine/toolkit_data.h"

// True when at least one present device offers an interface of the Android USB driver's ADB class
// {F72FE0D4-CBCB-407D-8814-9ED673D0DD6B}.
bool HasAdbInterface();

// True when the key name of an uninstall entry of the machine (HKLM ...\CurrentVersion\Uninstall,
// the view of the running program) contains `name`, case-sensitively. A null name gives false.
bool IsProductInstalled(const wchar_t* name);

// Writes resource (number, type) of the running program into the file at path unless the file
// there already holds exactly its bytes (a file of the same size but other bytes is rewritten). False when the file cannot be created or written whole; a file that
// was cut short (a full volume, a failing write) is removed, never left behind.
bool ExtractResourceToFile(std::uint16_t number, const wchar_t* path, const wchar_t* type);

// The assistant's package name, read from the phone of that serial with the real command runner.
std::string ReadAssistantPackage(const char* serial);

// An existing path in the ANSI code page, whatever its length. A path that the code page cannot
// write exactly (characters it lacks would come out as "?" or as look-alikes) is given in its short
// (8.3) form instead; "" when that cannot be written either. Whether it fits AdbPath is
// ComposeAdbPath's business.
std::string AnsiPathOf(const std::wstring& path);
// The short (8.3) form of an existing directory, ending in a backslash when the input did; "" when
// the system has none or the code page cannot write it exactly.
std::string ShortPathOfAnsi(const std::string& directory);

// ANSI code page (precomposed) to wide text.
std::wstring AnsiToWide(const std::string& text);
