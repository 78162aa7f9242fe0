// Every line that an activation run shows in the wizard's log, and the makers of the lines that
// carry a number or a name. A line that stays ends in a blank line; a transient one (a probe, a
// retry, the hint to allow USB debugging) is indented and ends in one line break.
#pragma once
#include <string>
#include <vector>

inline constexpr wchar_t kTextStart[] = L"开始激活\n\n";
inline constexpr wchar_t kTextDriverFailedWithSuite[] =
    L"[×] 检测到已经安装“豌豆荚”、“PP助手”等软件，但驱动检测失败，请检查手机是否连接上，以及保证“豌豆荚”等软件能连上手机\n\n";
inline constexpr wchar_t kTextNoSuite[] = L"[×] 请先在电脑上安装“豌豆荚”、“PP助手”等软件，并成功连接手机\n\n";
inline constexpr wchar_t kTextClosing[] = L"[√] 正在关闭相关进程...\n\n";
inline constexpr wchar_t kTextTempUnusable[] =
    L"[×] 临时文件夹的路径太长或含有无法识别的字符，无法放置adb工具，请把TEMP环境变量改为较短的英文路径后重试\n\n";
inline constexpr wchar_t kTextAdbNotWritable[] = L"[×] 无法写入adb工具，请关闭正在使用adb的程序（如其他手机助手）后重试\n\n";
inline constexpr wchar_t kTextTryPorts[] = L"[√] 尝试连接指定端口...\n\n";
inline constexpr wchar_t kTextAllowDebugging[] = L"      请在手机上弹出的“允许USB调试吗？”窗口中点击“确定”\n";
inline constexpr wchar_t kTextNoDevice[] = L"[×] 找不到任何设备\n\n";
inline constexpr wchar_t kTextUnauthorized[] =
    L"[×] 手机未允许USB调试，请在手机上弹出的“允许USB调试吗？”窗口中勾选“始终允许”并点击“确定”，然后重试\n\n";
// The head of the device line and of the line of the devices left alone (the makers below).
inline constexpr wchar_t kTextDeviceFound[] = L"[√] 检查到设备(";
inline constexpr wchar_t kTextIgnoredDevices[] = L"[√] 已忽略其他设备：";
inline constexpr wchar_t kTextPackageCheckFailed[] = L"[×] 检查Tarvo助手是否安装失败\n\n";
inline constexpr wchar_t kTextPackageMissing[] =
    L"[×] 找不到Tarvo助手，请保证安装Tarvo助手免root版，并保证应用包名正确，下载链接见引导部分\n\n";
inline constexpr wchar_t kTextInstalled[] = L"[√] Tarvo助手免root版已经安装\n\n";
inline constexpr wchar_t kTextPreparing[] = L"[√] 准备启动免root模块\n\n";
inline constexpr wchar_t kTextSucceeded[] =
    L"[√] 激活成功，可以使用普通脚本，但是注意重启手机后需要再次激活！！！（请断开USB连接再使用!!）\n\n";
inline constexpr wchar_t kTextAllAttemptsFailed[] = L"[×] 激活失败，请严格按提示操作或更换设备尝试\n\n";

// The transient line of the probe on `port`.
inline std::wstring ProbeText(int port) { return L"      尝试连接" + std::to_wstring(port) + L"端口\n"; }

// The transient line after the failed start `attempt` (counted from 1) of the shell server.
inline std::wstring RetryText(int attempt) {
  return L"      免root模块启动失败，再尝试" + std::to_wstring(attempt) + L"次启动\n";
}

// The line of the device the run took.
inline std::wstring DeviceText(const std::wstring& serial, const std::wstring& model) {
  return kTextDeviceFound + serial + L" - " + model + L")\n\n";
}

// The line that names the devices listed beside the run's, in the listing's order.
inline std::wstring IgnoredDevicesText(const std::vector<std::wstring>& serials) {
  std::wstring text = kTextIgnoredDevices;
  for (std::size_t i = 0; i < serials.size(); ++i) {
    if (i > 0) text += L"、";
    text += serials[i];
  }
  return text + L"\n\n";
}
