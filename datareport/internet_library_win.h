// WinINet, loaded when the first report is sent rather than imported. The program runs elevated
// and usually sits in the user's Downloads folder; wininet.dll is not one of the system's known
// DLLs, so an import would let the loader take a copy from the program's folder before System32.
#pragma once

#include <windows.h>
#include <wininet.h>

// The WinINet functions that delivery uses, taken from System32's wininet.dll.
struct InternetLibrary {
  decltype(&::InternetOpenA) InternetOpenA;
  decltype(&::InternetSetOptionA) InternetSetOptionA;
  decltype(&::InternetConnectA) InternetConnectA;
  decltype(&::HttpOpenRequestA) HttpOpenRequestA;
  decltype(&::HttpSendRequestA) HttpSendRequestA;
  decltype(&::InternetReadFile) InternetReadFile;
  decltype(&::InternetCloseHandle) InternetCloseHandle;
};

// Loads System32's wininet.dll on the first call (from any thread; later calls wait for the first)
// and keeps it for the rest of the process. Null when it or one of its functions is missing.
const InternetLibrary* LoadInternetLibrary();
