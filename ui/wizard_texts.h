// Every text the wizard shows of its own: the guide and confirmation pages, the main button's
// words, the note after a success, the question before closing and the message that shows a web
// address the desktop shell did not open. (The log's menu entry is in the resource script.) The lines of an activation
// run come from the engine.
#pragma once

inline constexpr wchar_t kPage0Text[] =
    L"1、请先在电脑上安装“豌豆荚”、“PP助手”等软件，并成功连接手机\r\n\r\n2、确保只有一台手机处于USB连接，并关闭安卓模拟器";
inline constexpr wchar_t kPage1Text[] = L"打开USB调试模式后，手机才能与电脑连接";
inline constexpr wchar_t kPage1Note[] = L"注：如是新版本小米系统，请打开“USB测试”、“USB安装”、“USB调试（安全设置）”";
inline constexpr wchar_t kPage2Text[] = L"1、下载安装免rootTarvo\r\n\r\n2、启动免rootTarvo助手，并停留在主界面";
inline constexpr wchar_t kPage3Text[] = L"确认完成上述操作，开始激活";
// The quotes of this note open with ” and close with “, and are shown exactly so.
inline constexpr wchar_t kPage3Note[] = L"提示：点击激活将会关闭手机助手类应用，如”豌豆荚助手“等";
inline constexpr wchar_t kStartButton[] = L"开始激活";
inline constexpr wchar_t kRunningButton[] = L"激活中...";
inline constexpr wchar_t kSucceededNote[] = L"注意：重启手机后需要再次激活！！！";
inline constexpr wchar_t kRetryButton[] = L"重新激活";
inline constexpr wchar_t kCloseQuestion[] = L"确认退出";
inline constexpr wchar_t kWebAddressCaption[] = L"打开网页";
inline constexpr wchar_t kWebAddressPrompt[] = L"请复制下面的网址，在浏览器中打开：";
inline constexpr wchar_t kOkButton[] = L"确定";
