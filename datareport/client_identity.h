// The installation's identity and the Windows release it runs on, determined once at start-up and
// read by every report thread. The record is plain data, zero-filled at load; only the start-up
// step (InitReportingAtStartup in report_delivery.h) writes it, before any other thread exists.
#pragma once

#include <cstdint>

#include "datareport/report_protocol.h"

struct ClientIdentityRecord {
  // The installation UUID as read from or stored to the registry (zero-terminated byte string),
  // or "UNKOWN-UUID".
  char InstallationUuid[kUuidBufferBytes];
  // A SubPlatform value; 0 (SPT_None) until DetectSubPlatform has stored one.
  int32_t DetectedSubPlatform;
  // The operating system itself is 64-bit (x64 or Itanium).
  bool is64Bit;
};

extern ClientIdentityRecord ClientIdentity;

// Fills ClientIdentity.InstallationUuid from the value "uuid" of HKEY_LOCAL_MACHINE
// "SOFTWARE\TarvoTool", storing a new GUID text there when the value cannot be read (a text of 1024
// bytes or more, which leaves no room for the terminator, counts as unreadable). Falls back to
// "UNKOWN-UUID".
void LoadInstallationUuid();

// The same on any key under HKEY_LOCAL_MACHINE and into any uuid buffer (for tests).
void LoadInstallationUuidFrom(const wchar_t* keyPath, char (&uuid)[kUuidBufferBytes]);

// Makes a new GUID and returns the process-wide 37-byte buffer holding its 36-character upper-case
// text; the buffer is left as it was (empty at first) when no GUID could be made.
char* NewGuidText();

// Sets ClientIdentity.is64Bit from the operating system's native architecture and
// ClientIdentity.DetectedSubPlatform from the release's true version numbers. Returns false, with
// DetectedSubPlatform unchanged, when the version numbers cannot be obtained.
bool DetectSubPlatform();
