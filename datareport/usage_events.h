// The usage events that TarvoTool raises and the statistics collector accepts: the event keys, and
// the failure causes that event 1003 carries as its error text, with what each means. The client
// raises them from this list and the collector checks and shows them from it, so that the two
// cannot drift apart. Adding a cause is one line of error text and one row of the table.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kEventOpened = 1000;               // the wizard dialog finished initialising
constexpr std::uint32_t kEventQuitBeforeSuccess = 1001;    // the user quit with no activation succeeded
constexpr std::uint32_t kEventActivationSucceeded = 1002;
constexpr std::uint32_t kEventActivationFailed = 1003;     // with a failure cause as its error text

// The events that carry no error text.
inline constexpr std::uint32_t kEventsWithoutErrorText[] = {kEventOpened, kEventQuitBeforeSuccess,
                                                             kEventActivationSucceeded};

// The error texts of event 1003, as the client sends them. They live as long as the process, as
// the report thread expects of an error text.
inline constexpr char kErrorNoDevice[] = "0";
inline constexpr char kErrorPackageMissing[] = "1";
inline constexpr char kErrorNotRunning[] = "2";
inline constexpr char kErrorNoSuite[] = "3";
inline constexpr char kErrorDriverWithSuite[] = "4";
inline constexpr char kErrorTempUnusable[] = "5";
inline constexpr char kErrorAdbNotWritable[] = "6";
inline constexpr char kErrorUnauthorized[] = "7";

struct FailureCause {
  const char* errorText;
  const char* chinese;  // short meanings, for the dashboard
  const char* english;
};

// Every failure cause, in the order the dashboard lists them.
inline constexpr FailureCause kFailureCauses[] = {
    {kErrorNoDevice, "未找到手机", "no phone found"},
    {kErrorPackageMissing, "未安装Tarvo助手", "assistant not installed"},
    {kErrorNotRunning, "激活服务未能启动", "shell server did not start"},
    {kErrorNoSuite, "无USB驱动且未装手机助手", "no driver and no phone-manager suite"},
    {kErrorDriverWithSuite, "装有手机助手但驱动检测失败", "phone-manager suite but driver check failed"},
    {kErrorTempUnusable, "临时文件夹不可用", "temporary folder unusable"},
    {kErrorAdbNotWritable, "无法写入adb.exe", "adb.exe could not be written"},
    {kErrorUnauthorized, "手机未允许USB调试", "USB debugging not allowed"},
};
inline constexpr std::size_t kFailureCauseCount = sizeof kFailureCauses / sizeof kFailureCauses[0];
