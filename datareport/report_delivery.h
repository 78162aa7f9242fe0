// Usage events: each one is built into a report, sealed and posted on a thread of its own.
// Plus the two process-wide steps of reporting: start-up (before the application object) and exit
// (from the application's ExitInstance).
#pragma once

#include <cstdint>
#include <string>

// One event for its report thread, which owns and frees it. errorText is not owned: callers pass
// a constant text that lives as long as the process.
struct ReportEventArgs {
  uint32_t eventKey;
  const char* errorText;
};

// Raises a usage event: starts a thread that builds, seals and posts its report, and returns at
// once. errorText may be null (no error entry); an empty text still counts as present. Callable
// from any thread. Nothing is reported back; a report that cannot be sent is lost. After
// FinishReportsAtExit has begun, events are dropped.
void StartReportEvent(uint32_t eventKey, const char* errorText);

// The start-up step of reporting, in this order: installation identity and platform value, the
// report schema (version check, registered files built), the Base64 alphabet. Returns true, so
// that it can initialise a static object. Call it exactly like this, in the application's
// translation unit, immediately before the definition of the application object:
//
//   static const bool g_reportingReady = InitReportingAtStartup();
//   CTarvoToolApp theApp;
//
// Objects of one translation unit are initialised in the order of their definitions, so this
// runs, on the main thread and before any other thread exists, before the application object is
// constructed; see report_delivery_win.cpp for why nothing else can run ahead of it or undo it.
bool InitReportingAtStartup();

// The exit step, for ExitInstance. Stops new events, gives report threads still running at most
// 2 s in all to finish (0.8 s when an activation worker is still running, so that closing during a
// run stays under a second), and then releases the protobuf library's global state only if none of
// them is left and workerMayStillReport is false; otherwise the state is kept for the rest of the
// process, so that a thread still building or sending its report never loses the schema under it.
// Returns true when the library state was released. Never blocks longer than about 2 s.
bool FinishReportsAtExit(bool workerMayStillReport = false);

#ifdef _WIN32
// The report thread: builds the report of args (then owned by the thread), seals and posts it,
// discards the answer, frees args and returns 0. Started by StartReportEvent.
unsigned __stdcall ReportThreadMain(void* args);

// Sends one POST of body to the statistics server and returns the answer's body: at most its first
// 4096 bytes, read in chunks of up to 4095 bytes, each taken up to its first zero byte. Connecting,
// sending and every wait for the answer give up after 10 s. WinINet is loaded from System32 on the
// first call. Empty when nothing could be read.
std::string PostReport(const char* body, uint32_t length);
#endif
