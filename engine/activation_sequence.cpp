#include "engine/activation_sequence.h"

#include <cstring>
#include <vector>

#include "datareport/usage_events.h"
#include "engine/command_line.h"
#include "engine/device_probe.h"
#include "engine/device_text.h"
#include "engine/toolkit_data.h"

namespace {

const wchar_t kTextStart[] = L"开始激活\n\n";
const wchar_t kTextDriverFailedWithSuite[] =
    L"[×] 检测到已经安装“豌豆荚”、“PP助手”等软件，但驱动检测失败，请检查手机是否连接上，以及保证“豌豆荚”等软件能连上手机\n\n";
const wchar_t kTextNoSuite[] = L"[×] 请先在电脑上安装“豌豆荚”、“PP助手”等软件，并成功连接手机\n\n";
const wchar_t kTextClosing[] = L"[√] 正在关闭相关进程...\n\n";
const wchar_t kTextTempUnusable[] =
    L"[×] 临时文件夹的路径太长或含有无法识别的字符，无法放置adb工具，请把TEMP环境变量改为较短的英文路径后重试\n\n";
const wchar_t kTextAdbNotWritable[] = L"[×] 无法写入adb工具，请关闭正在使用adb的程序（如其他手机助手）后重试\n\n";
const wchar_t kTextTryPorts[] = L"[√] 尝试连接指定端口...\n\n";
const wchar_t kTextNoDevice[] = L"[×] 找不到任何设备\n\n";
const wchar_t kTextIgnoredDevices[] = L"[√] 已忽略其他设备：";
const wchar_t kTextUnauthorized[] =
    L"[×] 手机未允许USB调试，请在手机上弹出的“允许USB调试吗？”窗口中勾选“始终允许”并点击“确定”，然后重试\n\n";
const wchar_t kTextPackageCheckFailed[] = L"[×] 检查Tarvo助手是否安装失败\n\n";
const wchar_t kTextPackageMissing[] =
    L"[×] 找不到Tarvo助手，请保证安装Tarvo助手免root版，并保证应用包名正确，下载链接见引导部分\n\n";
const wchar_t kTextInstalled[] = L"[√] Tarvo助手免root版已经安装\n\n";
const wchar_t kTextPreparing[] = L"[√] 准备启动免root模块\n\n";
const wchar_t kTextSucceeded[] =
    L"[√] 激活成功，可以使用普通脚本，但是注意重启手机后需要再次激活！！！（请断开USB连接再使用!!）\n\n";
const wchar_t kTextAllAttemptsFailed[] = L"[×] 激活失败，请严格按提示操作或更换设备尝试\n\n";

const char kModelUnknown[] = "UnKnowDevice";
// The system's tool that closes other programs' adb-like processes.
const char kTaskKillProgram[] = "taskkill.exe";

std::wstring ProbeText(int port) { return L"      尝试连接" + std::to_wstring(port) + L"端口\n"; }

std::wstring RetryText(int attempt) {
  return L"      免root模块启动失败，再尝试" + std::to_wstring(attempt) + L"次启动\n";
}

// Cuts wide text to what a 260-character buffer holds, never splitting a surrogate pair.
std::wstring FitWideField(std::wstring text) {
  if (text.size() > kWideFieldCapacity - 1) {
    text.resize(kWideFieldCapacity - 1);
    wchar_t last = text.back();
    if (last >= 0xD800 && last <= 0xDBFF) text.pop_back();
  }
  return text;
}

void Fail(ActivationHost& host, const wchar_t* text, const char* errorText) {
  PostStatus(host, StatusCode::Failed, text);
  if (errorText != nullptr) host.RaiseEvent(kEventActivationFailed, errorText);
}

// Step 2: without an ADB interface, tells an installed phone-manager suite (whose driver is then
// not working) from none at all. Returns false when the run ended here.
bool CheckAdbInterface(ActivationHost& host) {
  if (host.HasAdbInterface()) return true;
  for (const wchar_t* product : kPhoneManagerProducts) {
    if (host.IsProductInstalled(product)) {
      Fail(host, kTextDriverFailedWithSuite, kErrorDriverWithSuite);
      return false;
    }
  }
  Fail(host, kTextNoSuite, kErrorNoSuite);
  return false;
}

// Steps 4 and 5: writes the adb tools into a folder of this run that only administrators can
// change, and points AdbPath at them. A folder path too long for AdbPath is tried in its short form;
// if that does not fit either, or the folder cannot be made or named in the ANSI code page at all,
// the run ends rather than run a cut or mangled path. So does a tool that cannot be written or
// does not read back as ours: adb.exe would then run without it, or not at all, and a library
// missing from its folder would be looked for elsewhere. On both exits AdbPath stays empty.
bool ExtractTools(ActivationHost& host) {
  std::string directory = host.MakeToolFolder();
  char path[kAdbPathCapacity];
  if (directory.empty() || !ComposeAdbPath(directory, path)) {
    directory = directory.empty() ? std::string() : host.ShortPathOf(directory);
    if (directory.empty() || !ComposeAdbPath(directory, path)) {
      Fail(host, kTextTempUnusable, kErrorTempUnusable);
      return false;
    }
  }
  for (const EmbeddedTool& tool : kEmbeddedTools) {
    if (!host.PlaceTool(tool.resourceNumber, tool.resourceType, tool.fileName)) {
      Fail(host, kTextAdbNotWritable, kErrorAdbNotWritable);
      return false;
    }
  }
  std::memcpy(AdbPath, path, kAdbPathCapacity);
  return true;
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

// The line that names the devices listed beside the wizard's, so that the user sees which one the
// run took when several were there.
std::wstring IgnoredDevicesText(ActivationHost& host, const std::vector<std::string>& others) {
  std::wstring text = kTextIgnoredDevices;
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (i > 0) text += L"、";
    text += FitWideField(host.ToWide(others[i]));
  }
  return text + L"\n\n";
}

// Step 12: up to 20 attempts of starting the assistant and its shell server until the check script
// reports "running".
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
      PostStatus(host, StatusCode::Succeeded, kTextSucceeded);
      host.RaiseEvent(kEventActivationSucceeded, nullptr);
      return true;
    }
    PostStatus(host, StatusCode::Transient, RetryText(attempt));
  }
  return false;
}

}  // namespace

void PostStatus(ActivationHost& host, StatusCode code, std::wstring text) {
  if (IsFinalStatus(code)) {
    if (AdbPath[0] != '\0') host.RunDetached(FormatCommandLine(adbcmd::kKillServer, AdbPath, AdbPort));
    // Emptied before the window hears of the end: a retry can begin only after that, and never
    // finds this run's path, whose folder goes with the run.
    std::memset(AdbPath, 0, kAdbPathCapacity);
  }
  if (text.size() > kMaxStatusText) text.resize(kMaxStatusText);
  if (IsFinalStatus(code)) host.finalStatusSent = true;
  host.SendStatus(code, std::move(text));
}

std::string ReadAssistantPackage(CommandRunner& runner, const char* serial) {
  std::string output;
  if (!runner.RunCaptured(output, FormatCommandLine(adbcmd::kCatFile, AdbPath, AdbPort, serial,
                                                    kActivationRecordPath))) {
    return kDefaultAssistantPackage;  // no answer at all: fall back as for a missing record
  }
  return PackageFromActivationRecord(output);
}

namespace {

void RunSteps(ActivationHost& host) {
  PostStatus(host, StatusCode::Progress, kTextStart);
  if (!CheckAdbInterface(host)) return;

  PostStatus(host, StatusCode::Progress, kTextClosing);
  for (const char* pattern : kConflictingImagePatterns) {
    host.RunSystemTool(kTaskKillProgram, FormatCommandLine(adbcmd::kTaskKill, pattern));
  }

  if (!ExtractTools(host)) return;
  // Stops a private server that an earlier, killed instance may have left on our port, with this
  // run's own tools.
  host.RunDetached(FormatCommandLine(adbcmd::kKillServer, AdbPath, AdbPort));

  char serial[kSerialCapacity];
  std::vector<std::string> otherDevices;
  DeviceListing listing = FindDevice(host, serial, otherDevices);
  if (listing == DeviceListing::Unauthorized) {
    // The phone is there, but the user has not allowed USB debugging: say what to do on it.
    Fail(host, kTextUnauthorized, kErrorUnauthorized);
    return;
  }
  if (listing != DeviceListing::Ready || serial[0] == '\0') {
    Fail(host, kTextNoDevice, kErrorNoDevice);
    return;
  }

  std::string output;
  std::string model = kModelUnknown;
  if (host.RunCaptured(output, FormatCommandLine(adbcmd::kGetModel, AdbPath, AdbPort, serial))) {
    model = PickModel(output);
  }
  std::wstring wideSerial = FitWideField(host.ToWide(serial));
  std::wstring wideModel = FitWideField(host.ToWide(model));
  PostStatus(host, StatusCode::Progress, L"[√] 检查到设备(" + wideSerial + L" - " + wideModel + L")\n\n");
  if (!otherDevices.empty()) PostStatus(host, StatusCode::Progress, IgnoredDevicesText(host, otherDevices));

  // The package name comes from a file on shared storage that any app can write: only a
  // well-formed package name is ever put into a command line. Anything else reads as a package
  // that is not there.
  std::string package = ReadAssistantPackage(host, serial);
  if (!IsWellFormedPackageName(package)) {
    Fail(host, kTextPackageMissing, kErrorPackageMissing);
    return;
  }
  if (!host.RunCaptured(output, FormatCommandLine(adbcmd::kPackageCheck, AdbPath, AdbPort, serial,
                                                  package.c_str()))) {
    Fail(host, kTextPackageCheckFailed, nullptr);
    return;
  }
  // "pm path" names the APK of an installed package; anything else (nothing, an error text) means
  // the package is not there.
  if (!IsPackagePathListed(output)) {
    Fail(host, kTextPackageMissing, kErrorPackageMissing);
    return;
  }
  PostStatus(host, StatusCode::Progress, kTextInstalled);
  PostStatus(host, StatusCode::Progress, kTextPreparing);

  if (StartShellServer(host, serial, package)) return;
  Fail(host, kTextAllAttemptsFailed, kErrorNotRunning);
}

}  // namespace

void RunActivation(ActivationHost& host) noexcept {
  host.finalStatusSent = false;
  std::memset(AdbPath, 0, kAdbPathCapacity);  // no path of another run, whatever it left
  try {
    RunSteps(host);
  } catch (...) {
    if (!host.finalStatusSent) {
      try {
        PostStatus(host, StatusCode::Failed, kTextAllAttemptsFailed);
      } catch (...) {
      }
    }
  }
  // Without a final status no retry can begin: the path may go here as well.
  if (!host.finalStatusSent) std::memset(AdbPath, 0, kAdbPathCapacity);
}
