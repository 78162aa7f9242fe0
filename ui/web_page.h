// Opening a web page in the user's browser. The program runs elevated, and a browser started by it
// would run elevated too, with everything browsed in that session; so the page is opened by the
// desktop's shell, which runs with the user's normal rights.
#pragma once

// Opens address with the verb "open" through the desktop shell, or, where no desktop shell answers,
// with ShellExecuteW from this process. Whether the page opened is not reported.
void OpenWebPage(const wchar_t* address);

// The first way alone: true when the desktop shell took the request.
bool OpenThroughDesktopShell(const wchar_t* address);
