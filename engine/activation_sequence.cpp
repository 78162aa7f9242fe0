#include "engine/activation_sequence.h"

#include <cstring>
#include <optional>
#include <vector>

#include "datareport/usage_events.h"
#include "engine/command_line.h"
#include "engine/device_probe.h"
#include "engine/device_text.h"
#include "engine/status_texts.h"
#include "engine/toolkit_data.h"

namespace {

const char kModelUnknown[] = "UnKnowDevice";
// The system's tool that closes other programs' adb-like processes.
const char kTaskKillProgram[] = "taskkill.exe";

// How a run ends: its final status, and the event that reports it.
struct Outcome {
  StatusCode code;
  const wchar_t* text;
  const char* errorText;  // a failure's cause for its event; null: the failure raises no event
};

constexpr Outcome kSucceeded = {StatusCode::Succeeded, kTextSucceeded, nullptr};

constexpr Outcome Failure(const wchar_t* text, const char* errorText) { return {StatusCode::Failed, text, errorText}; }

// Cuts wide text to what a 260-character buffer holds, never splitting a surrogate pair.
std::wstring FitWideField(std::wstring text) {
  if (text.size() > kWideFieldCapacity - 1) {
    text.resize(kWideFieldCapacity - 1);
    wchar_t last = text.back();
    if (last >= 0xD800 && last <= 0xDBFF) text.pop_back();
  }
  return text;
}

// Step 2: without an ADB interface, tells an installed phone-manager suite (whose driver is then
// not working) from none at all. Gives the run's end when it ends here.
std::optional<Outcome> CheckAdbInterface(ActivationHost& host) {
  if (host.HasAdbInterface()) return std::nullopt;
  for (const wchar_t* product : kPhoneManagerProducts) {
    if (host.IsProductInstalled(product)) return Failure(kTextDriverFailedWithSuite, kErrorDriverWithSuite);
  }
  return Failure(kTextNoSuite, kErrorNoSuite);
}

// Steps 4 and 5: writes the adb tools into a folder of this run that only administrators can
// change, and points AdbPath at them. A folder path too long for AdbPath is tried in its short form;
// if that does not fit either, or the folder cannot be made or named in the ANSI code page at all,
// the run ends rather than run a cut or mangled path. So does a tool that cannot be written or
// does not read back as ours: adb.exe would then run without it, or not at all, and a library
// missing from its folder would be looked for elsewhere. On both exits AdbPath stays empty, and
// the run's end is given.
std::optional<Outcome> ExtractTools(ActivationHost& host) {
  std::string directory = host.MakeToolFolder();
  char path[kAdbPathCapacity];
  if (directory.empty() || !ComposeAdbPath(directory, path)) {
    directory = directory.empty() ? std::string() : host.ShortPathOf(directory);
    if (directory.empty() || !ComposeAdbPath(directory, path)) return Failure(kTextTempUnusable, kErrorTempUnusable);
  }
  for (const EmbeddedTool& tool : kEmbeddedTools) {
    if (!host.PlaceTool(tool.resourceNumber, tool.resourceType, tool.fileName)) {
      return Failure(kTextAdbNotWritable, kErrorAdbNotWritable);
    }
  }
  std::memcpy(AdbPath, path, kAdbPathCapacity);
  return std::nullopt;
}

// Step 6: one look at adb's default server, then up to eight probes that each stop a server other
// tools may run on a port of theirs and ask our private server for devices. The wizard's device is
// the first phone on USB in a listing, else its first other device (an emulator, a network device);
// only in the state "device" does it answer commands. One that is still offline (our server has
// just started) or waits for the user to allow USB debugging is looked at again within the probe's
// pause. Returns what the last listing saw; `others` gets the serials of the other devices listed
// beside a ready one, which are never used.
DeviceListing FindDevice(ActivationHost& host, char* serial, std::vector<std::string>& others) {
  std::memset(serial, 0, kSerialCapacity);
  others.clear();
  std::string output;
  host.RunCaptured(output, FormatCommandLine(adbcmd::kDevicesLongDefaultPort, AdbPath));
  PostStatus(host, StatusCode::Progress, kTextTryPorts);
  DeviceProbe probe(host, serial);
  DeviceListing listing = DeviceListing::None;
  for (int port = kFirstProbePort; port <= kLastProbePort; port += kProbePortStep) {
    PostStatus(host, StatusCode::Transient, ProbeText(port));
    host.RunDetached(FormatCommandLine(adbcmd::kKillServer, AdbPath, port));
    listing = probe.List();
    if (listing != DeviceListing::Ready) listing = probe.PauseAfterMiss(listing);
    if (listing == DeviceListing::Ready) break;
  }
  if (listing == DeviceListing::Ready) {
    const std::vector<ListedDevice>& listed = probe.Listed();
    const std::size_t chosen = ChooseDevice(listed);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (i != chosen) others.push_back(listed[i].serial);
    }
  }
  return listing;
}

// The devices listed beside the wizard's, named so that the user sees which one the run took when
// several were there.
std::wstring IgnoredDevicesLine(ActivationHost& host, const std::vector<std::string>& others) {
  std::vector<std::wstring> serials;
  for (const std::string& serial : others) serials.push_back(FitWideField(host.ToWide(serial)));
  return IgnoredDevicesText(serials);
}

// Step 12: up to 20 attempts of starting the assistant and its shell server until the check script
// reports "running". True once it does.
bool StartShellServer(ActivationHost& host, const char* serial, const std::string& package) {
  const char* pkg = package.c_str();
  std::string output;
  for (int attempt = 1; attempt <= kShellServerAttempts; ++attempt) {
    host.RunDetached(FormatCommandLine(adbcmd::kStartSplash, AdbPath, AdbPort, serial, pkg));
    host.Pause(kPauseAfterAppStartMs);
    host.RunDetached(FormatCommandLine(adbcmd::kStartShellServer, AdbPath, AdbPort, serial, pkg));
    host.Pause(kPauseAfterServerStartMs);
    if (host.RunCaptured(output, FormatCommandLine(adbcmd::kCheckShellServer, AdbPath, AdbPort, serial, pkg)) &&
        output.find("running") != std::string::npos) {
      return true;
    }
    PostStatus(host, StatusCode::Transient, RetryText(attempt));
  }
  return false;
}

}  // namespace

std::string ReadAssistantPackage(CommandRunner& runner, const char* serial) {
  std::string output;
  if (!runner.RunCaptured(output, FormatCommandLine(adbcmd::kCatFile, AdbPath, AdbPort, serial,
                                                    kActivationRecordPath))) {
    return kDefaultAssistantPackage;  // no answer at all: fall back as for a missing record
  }
  return PackageFromActivationRecord(output);
}

namespace {

// Every step up to the run's end, which it gives; the end itself is RunActivation's.
Outcome RunSteps(ActivationHost& host) {
  PostStatus(host, StatusCode::Progress, kTextStart);
  if (std::optional<Outcome> end = CheckAdbInterface(host)) return *end;

  PostStatus(host, StatusCode::Progress, kTextClosing);
  for (const char* pattern : kConflictingImagePatterns) {
    host.RunSystemTool(kTaskKillProgram, FormatCommandLine(adbcmd::kTaskKill, pattern));
  }

  if (std::optional<Outcome> end = ExtractTools(host)) return *end;
  // Stops a private server that an earlier, killed instance may have left on our port, with this
  // run's own tools.
  host.RunDetached(FormatCommandLine(adbcmd::kKillServer, AdbPath, AdbPort));

  char serial[kSerialCapacity];
  std::vector<std::string> otherDevices;
  DeviceListing listing = FindDevice(host, serial, otherDevices);
  // The phone is there, but the user has not allowed USB debugging: say what to do on it.
  if (listing == DeviceListing::Unauthorized) return Failure(kTextUnauthorized, kErrorUnauthorized);
  if (listing != DeviceListing::Ready || serial[0] == '\0') return Failure(kTextNoDevice, kErrorNoDevice);

  std::string output;
  std::string model = kModelUnknown;
  if (host.RunCaptured(output, FormatCommandLine(adbcmd::kGetModel, AdbPath, AdbPort, serial))) {
    model = PickModel(output);
  }
  std::wstring wideSerial = FitWideField(host.ToWide(serial));
  std::wstring wideModel = FitWideField(host.ToWide(model));
  PostStatus(host, StatusCode::Progress, DeviceText(wideSerial, wideModel));
  if (!otherDevices.empty()) PostStatus(host, StatusCode::Progress, IgnoredDevicesLine(host, otherDevices));

  // The package name comes from a file on shared storage that any app can write: only a
  // well-formed package name is ever put into a command line. Anything else reads as a package
  // that is not there.
  std::string package = ReadAssistantPackage(host, serial);
  if (!IsWellFormedPackageName(package)) return Failure(kTextPackageMissing, kErrorPackageMissing);
  if (!host.RunCaptured(output, FormatCommandLine(adbcmd::kPackageCheck, AdbPath, AdbPort, serial,
                                                  package.c_str()))) {
    return Failure(kTextPackageCheckFailed, nullptr);
  }
  // "pm path" names the APK of an installed package; anything else (nothing, an error text) means
  // the package is not there.
  if (!IsPackagePathListed(output)) return Failure(kTextPackageMissing, kErrorPackageMissing);
  PostStatus(host, StatusCode::Progress, kTextInstalled);
  PostStatus(host, StatusCode::Progress, kTextPreparing);

  if (StartShellServer(host, serial, package)) return kSucceeded;
  return Failure(kTextAllAttemptsFailed, kErrorNotRunning);
}

// Sends the run's final status, after a detached kill-server of the private server with this run's
// tools (when they are in place) and after emptying AdbPath: a retry can begin only once the window
// has heard of the end, and then never finds this run's path, whose folder goes with the run.
// `sent` is set just before the status goes, so that a fault while it goes brings no second one.
void SendFinalStatus(ActivationHost& host, StatusCode code, const wchar_t* text, bool& sent) {
  if (AdbPath[0] != '\0') host.RunDetached(FormatCommandLine(adbcmd::kKillServer, AdbPath, AdbPort));
  std::memset(AdbPath, 0, kAdbPathCapacity);
  sent = true;
  PostStatus(host, code, text);
}

}  // namespace

void RunActivation(ActivationHost& host) noexcept {
  std::memset(AdbPath, 0, kAdbPathCapacity);  // no path of another run, whatever it left
  bool finalStatusSent = false;
  try {
    const Outcome end = RunSteps(host);
    SendFinalStatus(host, end.code, end.text, finalStatusSent);
    if (end.code == StatusCode::Succeeded) {
      host.RaiseEvent(kEventActivationSucceeded, nullptr);
    } else if (end.errorText != nullptr) {
      host.RaiseEvent(kEventActivationFailed, end.errorText);
    }
  } catch (...) {
    if (!finalStatusSent) {
      try {
        SendFinalStatus(host, StatusCode::Failed, kTextAllAttemptsFailed, finalStatusSent);
      } catch (...) {
      }
    }
  }
  // Without a final status no retry can begin: the path may go here as well.
  if (!finalStatusSent) std::memset(AdbPath, 0, kAdbPathCapacity);
}
