// The program's entry point: runs the one application object (InitInstance, then ExitInstance).
// Kept in a file of its own so that the linker takes it from the library only for a program that
// has no wWinMain of its own.
#include "framework.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return AfxWinMain(instance); }
