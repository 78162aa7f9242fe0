#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "engine/command_line.h"
#include "engine/host_commands.h"
#include "platform/owned_handles.h"

namespace {

// Copies a command line into the zeroed, writable 4096-byte buffer the system is handed.
void FillCommandBuffer(char (&buffer)[kCommandLineCapacity], const std::string& line) {
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, line.data(), line.size() < kMaxCommandLineText ? line.size() : kMaxCommandLineText);
}

// The attribute-list calls are looked up at run time, so that the program still starts where the
// system lacks them; the child then inherits every inheritable handle, as before.
using InitializeListFn = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
using UpdateListFn = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                   PVOID, PSIZE_T);
using DeleteListFn = VOID(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST);

struct AttributeListApi {
  InitializeListFn initialize = nullptr;
  UpdateListFn update = nullptr;
  DeleteListFn remove = nullptr;
  AttributeListApi() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    initialize = reinterpret_cast<InitializeListFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "InitializeProcThreadAttributeList")));
    update = reinterpret_cast<UpdateListFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "UpdateProcThreadAttribute")));
    remove = reinterpret_cast<DeleteListFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "DeleteProcThreadAttributeList")));
  }
  bool available() const { return initialize && update && remove; }
};

// An attribute list that restricts inheritance to one handle; empty when the system cannot make one.
class InheritOnly {
 public:
  explicit InheritOnly(HANDLE handle) : handle_(handle) {
    static const AttributeListApi api;
    api_ = &api;
    if (!api.available()) return;
    SIZE_T size = 0;
    api.initialize(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_ = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (storage_ == nullptr) return;
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_);
    if (!api.initialize(list, 1, 0, &size)) return;
    initialized_ = true;
    if (api.update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_, sizeof handle_, nullptr,
                   nullptr)) {
      list_ = list;
    }
  }
  ~InheritOnly() {
    if (initialized_) api_->remove(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_));
    if (storage_ != nullptr) HeapFree(GetProcessHeap(), 0, storage_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  HANDLE handle_;
  const AttributeListApi* api_ = nullptr;
  char* storage_ = nullptr;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

DWORD BytesWaiting(HANDLE readEnd) {
  DWORD available = 0;
  if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) return 0;
  return available;
}

// Whether commands may start, and the lock under which that is decided and a process created.
SRWLOCK g_startLock = SRWLOCK_INIT;
bool g_startsStopped = false;

// Creates the child for the command line in its surroundings, unless starting has been stopped.
// The decision and the creation happen under one lock, so StopStartingCommands never returns while
// a creation it did not stop is still under way.
bool CreateChild(char (&commandLine)[kCommandLineCapacity], const CommandSurroundings& surroundings,
                 BOOL inheritHandles, DWORD flags, STARTUPINFOA* startup, PROCESS_INFORMATION* process) {
  const char* program = surroundings.program.empty() ? nullptr : surroundings.program.c_str();
  void* environment = nullptr;
  if (!surroundings.environment.empty()) {
    environment = const_cast<wchar_t*>(surroundings.environment.c_str());
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  const char* directory = surroundings.directory.empty() ? nullptr : surroundings.directory.c_str();
  AcquireSRWLockShared(&g_startLock);
  const BOOL created = !g_startsStopped && CreateProcessA(program, commandLine, nullptr, nullptr, inheritHandles,
                                                          flags, environment, directory, startup, process);
  ReleaseSRWLockShared(&g_startLock);
  return created != FALSE;
}

// Output past kMaxCapturedOutput is read in larger pieces and dropped.
constexpr DWORD kDrainPieceSize = 65536;

// What a capture has kept of the child's output so far.
struct Capture {
  explicit Capture(std::string& kept) : output(kept) {}
  std::string& output;
  bool overflowed = false;     // more than kMaxCapturedOutput came: nothing is kept any more
  std::vector<char> drain;     // where output is read to once it is no longer kept
};

// Reads one piece of what is waiting in the pipe. False when the read failed.
bool ReadPiece(HANDLE readEnd, DWORD available, Capture& capture) {
  DWORD read = 0;
  if (capture.overflowed) {
    if (capture.drain.empty()) capture.drain.resize(kDrainPieceSize);
    const DWORD wanted = available < kDrainPieceSize ? available : kDrainPieceSize;
    return ReadFile(readEnd, capture.drain.data(), wanted, &read, nullptr) != FALSE;
  }
  char piece[kReadPieceSize];
  const DWORD wanted = available < sizeof piece ? available : static_cast<DWORD>(sizeof piece);
  if (!ReadFile(readEnd, piece, wanted, &read, nullptr)) return false;
  AppendOutputPiece(capture.output, piece, read);
  if (capture.output.size() > kMaxCapturedOutput) {
    capture.overflowed = true;
    std::string().swap(capture.output);  // its memory goes at once
  }
  return true;
}

bool TimeIsUp(DWORD start) { return GetTickCount() - start >= kCaptureTimeoutMs; }

// Reads what is waiting in the pipe, piece by piece, without ever blocking, until the pipe is empty
// or the time is up (a child that never stops writing still ends the call). Returns false when a
// read failed (reading stops for good then).
bool ReadWaiting(HANDLE readEnd, Capture& capture, DWORD start) {
  for (DWORD available = BytesWaiting(readEnd); available > 0; available = BytesWaiting(readEnd)) {
    if (!ReadPiece(readEnd, available, capture)) return false;
    if (TimeIsUp(start)) return true;
  }
  return true;
}

// Collects the child's output while it runs. The data has ended once the child has ended and the
// pipe is empty: the end of the pipe itself may never come, since an adb client hands the pipe on
// to the server daemon it starts.
void CollectOutput(HANDLE process, HANDLE readEnd, Capture& capture) {
  const DWORD start = GetTickCount();
  while (true) {
    bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    if (!ReadWaiting(readEnd, capture, start)) return;
    if (ended) return;  // everything the child wrote was in the pipe before it ended
    if (TimeIsUp(start)) return;  // the child runs on by itself
    // Nothing waiting: sleep until the child ends, or briefly, to look at the pipe again.
    WaitForSingleObject(process, 1);
  }
}

}  // namespace

void StopStartingCommands() {
  AcquireSRWLockExclusive(&g_startLock);
  g_startsStopped = true;
  ReleaseSRWLockExclusive(&g_startLock);
}

void AllowStartingCommands() {
  AcquireSRWLockExclusive(&g_startLock);
  g_startsStopped = false;
  ReleaseSRWLockExclusive(&g_startLock);
}

void RunDetachedLine(const std::string& commandLine, const CommandSurroundings& surroundings) {
  char buffer[kCommandLineCapacity];
  FillCommandBuffer(buffer, commandLine);
  // As WinExec(…, SW_HIDE) starts it: hidden, inheriting nothing.
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  if (!CreateChild(buffer, surroundings, FALSE, 0, &startup, &process)) return;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

bool RunCapturedLine(std::string& output, const std::string& commandLine, const CommandSurroundings& surroundings) {
  output.clear();
  char buffer[kCommandLineCapacity];
  FillCommandBuffer(buffer, commandLine);

  SECURITY_ATTRIBUTES security = {};
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = TRUE;
  owned::Handle readEnd;
  owned::Handle writeEnd;
  if (!CreatePipe(readEnd.Receive(), writeEnd.Receive(), &security, 0)) return false;
  // Only the child's own end is handed on; the read end stays with us.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOEXA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdOutput = writeEnd.get();
  startup.StartupInfo.hStdInput = nullptr;
  startup.StartupInfo.hStdError = nullptr;
  DWORD flags = 0;
  InheritOnly inheritOnly(writeEnd.get());
  if (inheritOnly.list() != nullptr) {
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = inheritOnly.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION process = {};
  const bool created = CreateChild(buffer, surroundings, TRUE, flags, &startup.StartupInfo, &process);
  // Our copy of the write end is not needed: the child has its own, and the pipe must report its
  // end once the child (and whoever inherited from it) has closed theirs.
  writeEnd.Close();
  if (!created) return false;
  owned::Handle thread(process.hThread);
  owned::Handle child(process.hProcess);
  Capture capture(output);
  CollectOutput(child.get(), readEnd.get(), capture);
  if (capture.overflowed) return false;  // an answer too large to be one
  TrimAsciiWhitespace(output);
  return true;
}

void RunDetached(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string line = FormatCommandLineV(format, arguments);
  va_end(arguments);
  RunDetachedLine(line);
}

bool RunCaptured(std::string& output, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string line = FormatCommandLineV(format, arguments);
  va_end(arguments);
  return RunCapturedLine(output, line);
}
