// The phone simulator: a console program that answers the adb command lines TarvoTool uses the way
// the adb client, its server and a phone with the assistant app would. It is embedded in place of
// adb.exe, so the whole wizard can be exercised on a computer without a phone.
//
// The simulated phone lives in a state directory: %TARVO_PHONE_DIR%, or %TEMP%\TarvoPhoneSimulator
// when that is not set. There, scenario.ini (optional, key=value lines) describes the phone,
// state.ini keeps what changes between commands, and commands.log receives every command line.
// Without a scenario the phone is healthy, the assistant is installed, and its shell server runs
// from its first start. See README.md beside this file for the scenario keys.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---------------------------------------------------------------- small helpers

std::string Env(const char* name) {
  char buffer[32768];
  DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return std::string();
  return std::string(buffer, length);
}

void Write(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}
void Out(const std::string& text) { Write(STD_OUTPUT_HANDLE, text); }
void Err(const std::string& text) { Write(STD_ERROR_HANDLE, text); }

bool ReadFileText(const std::string& path, std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text.clear();
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(file);
  return true;
}

void WriteFileText(const std::string& path, const std::string& text, bool append) {
  HANDLE file = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Scenario values may carry escapes: \n \r \t \\ and \xHH for any byte (text in the ANSI code page).
std::string Unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 >= value.size()) {
      out += c;
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x':
        if (i + 2 < value.size()) {
          out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default: out += next; break;
    }
  }
  return out;
}

using Values = std::map<std::string, std::string>;

Values ParseKeyValues(const std::string& text) {
  Values values;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

std::string FormatKeyValues(const Values& values) {
  std::string text;
  for (const auto& entry : values) text += entry.first + "=" + entry.second + "\r\n";
  return text;
}

// ---------------------------------------------------------------- the simulated world

struct Scenario {
  bool connected = true;
  std::string serial = "TARVO7F3A9C21";
  std::string deviceState = "device";  // device, unauthorized, offline
  std::string model = "Tarvo Phone T1";
  int heldByPort = 0;          // another tool's adb server holds the phone until that port's server dies
  int appearAtDevices = 1;     // the phone shows from the k-th "devices" query on
  std::string record = "present";  // present, missing, text
  std::string recordText;      // the record's bytes when record=text
  std::string package = "com.tarvonoroot";
  bool installed = true;
  std::string installedPackage;  // the package the phone has; default: package
  int runningAt = 1;           // the check says running from the k-th server start on; 0: never
  std::string pmAnswer;        // what "pm path" prints for an installed package
  bool shellProtocol = true;   // the phone offers adb's shell protocol (standard error kept apart)
  int offlineListings = 0;     // a server lists the phone offline this many times after it starts
  std::string checkRunning = "shellserver is running";
  std::string checkStopped = "shellserver is stopped";
  std::string hangCommand;     // a command line containing this never ends
  std::string unplugAt;        // the phone is unplugged when a command line containing this arrives
  std::string floodCommand;    // a command line containing this writes floodBytes bytes first
  long floodBytes = 0;
  DWORD serverLifetimeMs = 120000;
  DWORD holdGraceMs = 800;
  std::string emulator = "none";  // an Android emulator on the PC, listed "before" or "after" the phone
  bool logEnvironment = false;  // each command's current folder and environment go to environment.log
};

// The PC's Android emulator, as every adb server attaches it when it starts: always ready, and
// without the assistant.
const char kEmulatorSerial[] = "emulator-5554";

Scenario EmulatorScenario() {
  Scenario s;
  s.serial = kEmulatorSerial;
  s.model = "Android SDK built for x86";
  s.record = "missing";
  s.installed = false;
  return s;
}

Scenario LoadScenario(const std::string& directory) {
  Scenario s;
  std::string text;
  if (!ReadFileText(directory + "\\scenario.ini", text)) return s;
  Values v = ParseKeyValues(text);
  auto str = [&](const char* key, std::string& field) {
    auto it = v.find(key);
    if (it != v.end()) field = Unescape(it->second);
  };
  auto num = [&](const char* key, auto& field) {
    auto it = v.find(key);
    if (it != v.end()) field = static_cast<std::remove_reference_t<decltype(field)>>(std::strtol(it->second.c_str(), nullptr, 10));
  };
  auto flag = [&](const char* key, bool& field) {
    auto it = v.find(key);
    if (it != v.end()) field = it->second == "1" || it->second == "yes" || it->second == "true";
  };
  flag("connected", s.connected);
  str("serial", s.serial);
  str("state", s.deviceState);
  str("model", s.model);
  num("held_by_port", s.heldByPort);
  num("appear_at_devices", s.appearAtDevices);
  str("record", s.record);
  str("record_text", s.recordText);
  str("package", s.package);
  flag("installed", s.installed);
  str("installed_package", s.installedPackage);
  num("running_at", s.runningAt);
  str("pm_answer", s.pmAnswer);
  str("check_running_text", s.checkRunning);
  str("check_stopped_text", s.checkStopped);
  str("hang_command", s.hangCommand);
  str("unplug_at", s.unplugAt);
  str("flood_command", s.floodCommand);
  num("flood_bytes", s.floodBytes);
  num("server_lifetime_ms", s.serverLifetimeMs);
  num("hold_grace_ms", s.holdGraceMs);
  flag("shell_protocol", s.shellProtocol);
  num("offline_listings", s.offlineListings);
  str("emulator", s.emulator);
  flag("log_environment", s.logEnvironment);
  return s;
}

struct World {
  std::string directory;
  std::string objectPrefix;  // names of the mutex and the server events of this state directory
  HANDLE mutex = nullptr;
  Scenario scenario;
};

World g_world;

// Serialises every read-modify-write of state.ini and commands.log between simulator processes.
class Locked {
 public:
  Locked() { WaitForSingleObject(g_world.mutex, 10000); }
  ~Locked() { ReleaseMutex(g_world.mutex); }
};

Values LoadState() {
  std::string text;
  ReadFileText(g_world.directory + "\\state.ini", text);
  return ParseKeyValues(text);
}
void SaveState(const Values& state) { WriteFileText(g_world.directory + "\\state.ini", FormatKeyValues(state), false); }

long StateNumber(const Values& state, const char* key, long fallback) {
  auto it = state.find(key);
  return it == state.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

// Adds delta to a counter and returns its new value.
long Count(const char* key, long delta) {
  Locked lock;
  Values state = LoadState();
  long value = StateNumber(state, key, 0) + delta;
  state[key] = std::to_string(value);
  SaveState(state);
  return value;
}

bool Held() {
  Locked lock;
  return g_world.scenario.heldByPort != 0 && StateNumber(LoadState(), "held", 1) != 0;
}

void SetState(const std::string& key, const std::string& value) {
  Locked lock;
  Values state = LoadState();
  state[key] = value;
  SaveState(state);
}

void ReleaseHold() { SetState("held", "0"); }

std::wstring ServerEventName(int port) {
  std::string name = g_world.objectPrefix + "-server-" + std::to_string(port);
  return std::wstring(name.begin(), name.end());
}

bool ServerRuns(int port) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, ServerEventName(port).c_str());
  if (event == nullptr) return false;
  bool runs = WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
  CloseHandle(event);
  return runs;
}

// Starts the server daemon for a port, as the adb client does: a process of its own that inherits
// the client's handles (its standard output among them) and lives until kill-server.
void StartServer(int port) {
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  HANDLE event = CreateEventW(&security, TRUE, FALSE, ServerEventName(port).c_str());
  if (event == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    ResetEvent(event);
  }
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string line = "\"" + std::string(self) + "\" -P " + std::to_string(port) + " fork-server server --event " +
                     std::to_string(reinterpret_cast<std::uintptr_t>(event));
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(event);
}

std::string OfflineKey(int port) { return "offline_left_" + std::to_string(port); }

// The client's notices about starting a server go to standard error, as adb's do. A new server
// has not finished its handshake with the phone yet: it lists it offline for a while.
void EnsureServer(int port) {
  if (ServerRuns(port)) return;
  Err("* daemon not running; starting now at tcp:" + std::to_string(port) + "\n");
  StartServer(port);
  Err("* daemon started successfully\n");
  if (g_world.scenario.offlineListings > 0) SetState(OfflineKey(port), std::to_string(g_world.scenario.offlineListings));
}

// Whether the server on `port` still lists the phone offline; a listing uses one of its turns.
bool StillOffline(int port, bool listing) {
  if (g_world.scenario.offlineListings <= 0) return false;
  const std::string key = OfflineKey(port);
  if (listing) return Count(key.c_str(), -1) >= 0;  // below zero reads as ready, like zero
  Locked lock;
  return StateNumber(LoadState(), key.c_str(), 0) > 0;
}

// The model as "devices -l" shows it: anything but letters, digits and a few marks becomes "_".
std::string SanitizedModel(const std::string& model) {
  std::string out = model;
  for (char& c : out) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_';
    if (!keep) c = '_';
  }
  return out;
}

// Whether our server on `port` sees the phone right now. `query` is the number of "devices"
// queries so far (this one included, for a query).
bool PhoneVisible(int port, long query) {
  const Scenario& s = g_world.scenario;
  if (!s.connected) return false;
  if (!s.unplugAt.empty()) {
    Locked lock;
    if (StateNumber(LoadState(), "unplugged", 0) != 0) return false;
  }
  if (s.appearAtDevices > 1 && query < s.appearAtDevices) return false;
  if (port != s.heldByPort && Held()) return false;
  return true;
}

long DevicesQueries() {
  Locked lock;
  return StateNumber(LoadState(), "devices_queries", 0);
}

bool EmulatorListed() { return g_world.scenario.emulator == "before" || g_world.scenario.emulator == "after"; }

// ---------------------------------------------------------------- commands

int CommandDevices(int port, bool longForm) {
  EnsureServer(port);
  long query = longForm ? DevicesQueries() : Count("devices_queries", 1);
  const Scenario& s = g_world.scenario;
  bool visible = PhoneVisible(port, query);
  if (!visible && s.connected && s.heldByPort != 0 && port != s.heldByPort) {
    // A freshly started server needs a moment to claim a phone that another server just let go.
    for (DWORD waited = 0; waited < s.holdGraceMs && Held(); waited += 20) Sleep(20);
    visible = PhoneVisible(port, query);
  }
  std::string phone;
  if (visible) {
    std::string state = StillOffline(port, true) ? "offline" : s.deviceState;
    if (longForm) {
      char serial[64];
      std::snprintf(serial, sizeof serial, "%-22s", s.serial.c_str());
      // Product, model and device come with the phone's answer to the connection, which an offline
      // or unauthorized phone has not given yet.
      std::string details = state == "device" ? " product:tarvo_t1 model:" + SanitizedModel(s.model) + " device:t1" : "";
      phone = serial + std::string(" ") + state + details + " transport_id:1\n";
    } else {
      phone = s.serial + "\t" + state + "\n";
    }
  }
  std::string emulator;
  if (EmulatorListed()) {
    char serial[64];
    std::snprintf(serial, sizeof serial, "%-22s", kEmulatorSerial);
    emulator = longForm ? serial + std::string(" device product:sdk_phone_x86 model:") +
                              SanitizedModel(EmulatorScenario().model) + " device:generic_x86 transport_id:2\n"
                        : kEmulatorSerial + std::string("\tdevice\n");
  }
  const bool emulatorFirst = s.emulator == "before";
  Out("List of devices attached\n" + (emulatorFirst ? emulator + phone : phone + emulator) + "\n");
  return 0;
}

int CommandKillServer(int port) {
  bool released = false;
  if (g_world.scenario.heldByPort == port && Held()) {
    ReleaseHold();
    released = true;
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ServerEventName(port).c_str());
  if (event != nullptr) {
    SetEvent(event);
    CloseHandle(event);
    return 0;
  }
  if (!released) Err("cannot connect to daemon at tcp:" + std::to_string(port) + ": Connection refused\n");
  return 0;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
    std::size_t end = text.find_first_of(" \t", pos);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

std::string PhonePackage(const Scenario& s) {
  return s.installedPackage.empty() ? s.package : s.installedPackage;
}

std::string ActivationRecord(const Scenario& s) {
  if (s.record == "text") return s.recordText;
  return "{\"no_root_pkg\":\"" + s.package + "\",\"version\":\"3.2.1\",\"time\":1700000000}";
}

// Where the phone's shell writes. With adb's shell protocol its standard error reaches the client
// apart from its standard output, and the client exits with the command's exit code. A phone
// without it runs the command on a terminal: one stream, lines ending in CR LF, exit code 0.
class ShellOutput {
 public:
  explicit ShellOutput(bool shellProtocol) : shellProtocol_(shellProtocol) {}
  void Out(const std::string& text) const { Write(STD_OUTPUT_HANDLE, Terminal(text)); }
  void Err(const std::string& text) const {
    Write(shellProtocol_ && !mergeErrors ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, Terminal(text));
  }
  int Exit(int code) const { return shellProtocol_ ? code : 0; }
  bool mergeErrors = false;  // the command ends in "2>&1"

 private:
  std::string Terminal(const std::string& text) const {
    if (shellProtocol_) return text;
    std::string out;
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }
  bool shellProtocol_;
};

// Runs a command line in the shell of the phone (or the emulator) that the scenario describes.
int PhoneShell(const Scenario& s, const std::string& command) {
  ShellOutput shell(s.shellProtocol);
  std::vector<std::string> w = Words(command);
  if (!w.empty() && w.back() == "2>&1") {
    shell.mergeErrors = true;
    w.pop_back();
  }
  if (w.empty()) return 0;
  if (w[0] == "getprop" && w.size() == 2 && w[1] == "ro.product.model") {
    shell.Out(s.model + "\n");
    return shell.Exit(0);
  }
  if (w[0] == "cat" && w.size() == 2) {
    if (w[1] == "/sdcard/nr_activate.json" && s.record != "missing") {
      shell.Out(ActivationRecord(s));
      return shell.Exit(0);
    }
    shell.Err("cat: " + w[1] + ": No such file or directory\n");
    return shell.Exit(1);
  }
  if (w[0] == "pm") {
    if (w.size() == 3 && w[1] == "path") {
      if (!s.installed || w[2] != PhonePackage(s)) return shell.Exit(1);
      shell.Out((s.pmAnswer.empty() ? "package:/data/app/" + w[2] + "-1/base.apk" : s.pmAnswer) + "\n");
      return shell.Exit(0);
    }
    shell.Err("Unknown command: " + (w.size() > 1 ? w[1] : std::string()) + "\n");
    return shell.Exit(1);
  }
  if (w[0] == "am" && w.size() == 4 && w[1] == "start" && w[2] == "-n") {
    std::string pkg = w[3].substr(0, w[3].find('/'));
    shell.Out("Starting: Intent { cmp=" + w[3] + " }\n");
    if (!s.installed || pkg != PhonePackage(s)) {
      shell.Err("Error type 3\nError: Activity class {" + w[3] + "} does not exist.\n");
      return shell.Exit(1);
    }
    Count("app_starts", 1);
    return shell.Exit(0);
  }
  if (w[0] == "sh" && w.size() == 2) {
    const std::string& script = w[1];
    std::string prefix = "/data/data/" + PhonePackage(s) + "/tengine/noroot/";
    bool ours = s.installed && script.compare(0, prefix.size(), prefix) == 0;
    std::string name = ours ? script.substr(prefix.size()) : std::string();
    if (name == "shellserver") {
      long starts = Count("server_starts", 1);
      shell.Out("start shellserver (" + std::to_string(starts) + ")\n");
      return shell.Exit(0);
    }
    if (name == "check_shellserver") {
      long starts = StateNumber(LoadState(), "server_starts", 0);
      bool running = s.runningAt > 0 && starts >= s.runningAt;
      shell.Out((running ? s.checkRunning : s.checkStopped) + "\n");
      return shell.Exit(0);
    }
    shell.Err("sh: " + script + ": No such file or directory\n");
    return shell.Exit(127);
  }
  shell.Err("/system/bin/sh: " + w[0] + ": inaccessible or not found\n");
  return shell.Exit(127);
}

// A shell command for the device named with -s (`serial`), or for the only device listed. Beside
// the emulator, adb refuses a command that names no device.
int CommandShell(int port, const std::string& serial, const std::string& command) {
  EnsureServer(port);
  const Scenario& s = g_world.scenario;
  const bool phone = PhoneVisible(port, DevicesQueries());
  const bool emulator = EmulatorListed();
  if (!serial.empty() && !(emulator && serial == kEmulatorSerial) && !(phone && serial == s.serial)) {
    Err("error: device '" + serial + "' not found\n");
    return 1;
  }
  if (serial.empty() && phone && emulator) {
    Err("error: more than one device/emulator\n");
    return 1;
  }
  if (emulator && (serial == kEmulatorSerial || (serial.empty() && !phone))) {
    return PhoneShell(EmulatorScenario(), command);
  }
  if (!phone) {
    Err("error: no devices/emulators found\n");
    return 1;
  }
  if (s.deviceState == "unauthorized") {
    Err("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
        "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n");
    return 1;
  }
  if (s.deviceState != "device" || StillOffline(port, false)) {
    Err("error: device offline\n");
    return 1;
  }
  return PhoneShell(s, command);
}

// Waits until `event` (when given) is set or `ms` have passed. A phone whose state directory has
// gone has been put away by its test: the wait ends then too, so that no server or hanging command
// of an earlier test keeps adb.exe in use (and so not writable) for the next one in that prefix.
void WaitWhilePhoneExists(HANDLE event, DWORD ms) {
  const DWORD kSliceMs = 200;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= ms) return;
    const DWORD slice = ms - waited < kSliceMs ? ms - waited : kSliceMs;
    if (event != nullptr) {
      if (WaitForSingleObject(event, slice) != WAIT_TIMEOUT) return;
    } else {
      Sleep(slice);
    }
    if (GetFileAttributesA(g_world.directory.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  }
}

int RunServerDaemon(HANDLE event) {
  WaitWhilePhoneExists(event, g_world.scenario.serverLifetimeMs);
  return 0;
}

std::string ObjectPrefixFor(const std::string& directory) {
  std::uint32_t hash = 2166136261u;
  for (char c : directory) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    hash = (hash ^ static_cast<unsigned char>(lower)) * 16777619u;
  }
  char text[64];
  std::snprintf(text, sizeof text, "Local\\TarvoPhoneSimulator-%08x", static_cast<unsigned>(hash));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The real client cannot start without its libraries beside it; neither can we.
  if (LoadLibraryW(L"AdbWinApi.dll") == nullptr || LoadLibraryW(L"AdbWinUsbApi.dll") == nullptr) {
    Err("adb: AdbWinApi.dll or AdbWinUsbApi.dll missing\r\n");
    return static_cast<int>(0xC0000135);
  }

  g_world.directory = Env("TARVO_PHONE_DIR");
  if (g_world.directory.empty()) {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    g_world.directory = std::string(temp) + "TarvoPhoneSimulator";
  }
  while (!g_world.directory.empty() && (g_world.directory.back() == '\\' || g_world.directory.back() == '/')) {
    g_world.directory.pop_back();
  }
  g_world.objectPrefix = ObjectPrefixFor(g_world.directory);
  std::string mutexName = g_world.objectPrefix + "-lock";
  g_world.mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
  g_world.scenario = LoadScenario(g_world.directory);

  std::vector<std::string> args(argv + 1, argv + argc);
  int port = 5037;
  std::string envPort = Env("ANDROID_ADB_SERVER_PORT");
  if (!envPort.empty()) port = std::atoi(envPort.c_str());
  // Global options before the command, in any order: the server's port and the device's serial.
  std::string serial;
  std::size_t i = 0;
  while (i + 1 < args.size() && (args[i] == "-P" || args[i] == "-s")) {
    if (args[i] == "-P") port = std::atoi(args[i + 1].c_str());
    if (args[i] == "-s") serial = args[i + 1];
    i += 2;
  }
  std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());

  if (rest.size() >= 2 && rest[0] == "fork-server" && rest[1] == "server") {
    HANDLE event = nullptr;
    if (rest.size() >= 4 && rest[2] == "--event") {
      event = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(rest[3].c_str(), nullptr, 10)));
    }
    return event != nullptr ? RunServerDaemon(event) : 1;
  }
  // Clients make the state directory; a server never does, so that one still starting when its test
  // removes the phone does not bring the directory back (and so keep running).
  CreateDirectoryA(g_world.directory.c_str(), nullptr);

  std::string commandLine = GetCommandLineA();
  {
    Locked lock;
    WriteFileText(g_world.directory + "\\commands.log", commandLine + "\n", true);
  }

  const Scenario& s = g_world.scenario;
  if (s.logEnvironment) {
    // The command line, then "cwd=" and the current folder, then the environment one entry a line,
    // then an empty line.
    std::string record = commandLine + "\ncwd=";
    char folder[MAX_PATH + 1] = {};
    const DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    if (length > 0 && length < sizeof folder) record.append(folder, length);
    record += "\n";
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
      record += std::string(entry) + "\n";
    }
    if (block != nullptr) FreeEnvironmentStringsA(block);
    Locked lock;
    WriteFileText(g_world.directory + "\\environment.log", record + "\n", true);
  }
  if (!s.unplugAt.empty() && commandLine.find(s.unplugAt) != std::string::npos) SetState("unplugged", "1");
  if (!s.hangCommand.empty() && commandLine.find(s.hangCommand) != std::string::npos) {
    WaitWhilePhoneExists(nullptr, 600000);  // a command that does not come back while its test runs
    return 0;
  }
  if (!s.floodCommand.empty() && commandLine.find(s.floodCommand) != std::string::npos && s.floodBytes > 0) {
    std::string line(63, 'x');
    line += '\n';
    std::string flood;
    while (static_cast<long>(flood.size()) + 64 <= s.floodBytes) flood += line;
    flood.append(static_cast<std::size_t>(s.floodBytes) - flood.size(), 'y');
    flood.back() = '\n';  // what follows starts a line of its own
    Out(flood);
  }

  if (rest.empty()) {
    Err("Android Debug Bridge version 1.0.41 (phone simulator)\n");
    return 1;
  }
  const std::string& command = rest[0];
  if (command == "devices") return CommandDevices(port, rest.size() >= 2 && rest[1] == "-l");
  if (command == "kill-server") return CommandKillServer(port);
  if (command == "start-server") {
    EnsureServer(port);
    return 0;
  }
  if (command == "shell") {
    std::string phoneCommand;
    for (std::size_t k = 1; k < rest.size(); ++k) phoneCommand += (k > 1 ? " " : "") + rest[k];
    return CommandShell(port, serial, phoneCommand);
  }
  if (command == "version") {
    Out("Android Debug Bridge version 1.0.41\nVersion 30.0.0-tarvo-phone-simulator\n");
    return 0;
  }
  Err("adb: unknown command " + command + "\n");
  return 1;
}
