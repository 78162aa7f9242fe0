// Fixed data of the device toolkit: the private adb port, the process-wide adb path, the command
// line templates, and the tables the activation sequence walks through. No Win32 here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Port of our private adb server; every adb command line passes it with -P unless it names another.
constexpr int AdbPort = 9588;

// Path of the extracted adb executable (ANSI code page), at most 259 bytes; empty until the first
// activation run has extracted the tools. Written and read only on the activation worker's thread.
constexpr std::size_t kAdbPathCapacity = 260;
extern char AdbPath[kAdbPathCapacity];

// Serial buffers hold at most this many bytes of text (plus the NUL).
constexpr std::size_t kSerialCapacity = 260;

// The adb command lines. The program path is quoted, so that a path with blanks names exactly the
// extracted adb.exe and nothing shorter. Every command for the phone names it with -s: beside an
// emulator or a second phone, adb refuses a command that names no device. The serial is one that
// IsUsableSerial accepts, so it stays one word unquoted.
namespace adbcmd {
constexpr const char* kKillServer = "\"%s\" -P %d kill-server";                      // path, port
constexpr const char* kDevicesLongDefaultPort = "\"%s\" devices -l";                 // path
constexpr const char* kDevices = "\"%s\" -P %d devices";                             // path, port
constexpr const char* kGetModel = "\"%s\" -P %d -s %s shell getprop ro.product.model";  // path, port, serial
// The phone's shell merges the complaint about a missing file into standard output: adb keeps the
// two streams apart on every phone with the shell protocol, and the runner reads standard output.
constexpr const char* kCatFile = "\"%s\" -P %d -s %s shell \"cat %s 2>&1\"";     // path, port, serial, file
constexpr const char* kPackageCheck = "\"%s\" -P %d -s %s shell pm path %s";     // path, port, serial, pkg
constexpr const char* kStartSplash =
    "\"%s\" -P %d -s %s shell \"am start -n %s/com.tarvoAssistant.View.SplashActivity\"";  // path, port, serial, pkg
constexpr const char* kStartShellServer =
    "\"%s\" -P %d -s %s shell \"sh /data/data/%s/tengine/noroot/shellserver\"";          // path, port, serial, pkg
constexpr const char* kCheckShellServer =
    "\"%s\" -P %d -s %s shell \"sh /data/data/%s/tengine/noroot/check_shellserver\"";    // path, port, serial, pkg
constexpr const char* kTaskKill = "taskkill /f /fi \"imagename eq %s\"";             // image pattern
}  // namespace adbcmd

// Where the assistant leaves its activation record, and the package it stands for when missing.
constexpr const char* kActivationRecordPath = "/sdcard/nr_activate.json";
constexpr const char* kDefaultAssistantPackage = "com.tarvonoroot";

// Image-name patterns of other tools' adb-like processes, closed in this order.
extern const char* const kConflictingImagePatterns[10];

// The adb client and its two libraries, carried as resources and written in this order.
struct EmbeddedTool {
  std::uint16_t resourceNumber;
  const wchar_t* resourceType;
  const char* fileName;
};
extern const EmbeddedTool kEmbeddedTools[3];

// Phone-manager suites whose driver provides the ADB interface, asked for in this order.
extern const wchar_t* const kPhoneManagerProducts[5];

// Composes "<folder>\adb.exe" into out (kAdbPathCapacity bytes). Returns false, leaving out
// untouched, when the result would not fit into 259 bytes: a cut path must never be run.
bool ComposeAdbPath(const std::string& folder, char* out);
