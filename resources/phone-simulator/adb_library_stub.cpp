// Stand-in for one of the adb client's two USB libraries: the phone simulator only needs them to be
// there, as the real client does.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) BOOL __stdcall TarvoAdbLibraryStandIn() { return TRUE; }
