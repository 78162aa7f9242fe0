// Opening a web page in the user's browser. The program runs elevated, and a browser started by it
// would run elevated too, with everything browsed in that session; so the page is opened by the
// desktop's shell, which runs with the user's normal rights, and never by this process.
#pragma once

#include <windows.h>

// Opens address with the verb "open" through the desktop shell. Where the shell does not take the
// request, the address is shown for the user to copy (ShowWebAddress, owned by the calling thread's
// active window); nothing is started from this process. Whether the page opened is not reported.
void OpenWebPage(const wchar_t* address);

// The first way alone: true when the desktop shell took the request.
bool OpenThroughDesktopShell(const wchar_t* address);

// A small modal message owned by owner (may be null) that shows address in a read-only edit box,
// selected, so that it can be copied into a browser. Returns when the user closes it.
void ShowWebAddress(HWND owner, const wchar_t* address);
