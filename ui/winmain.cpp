// The program's entry point: runs the one application object (InitInstance, then Run if asked
// for, then ExitInstance). The executable compiles this file itself: with static libraries the C
// runtime's reference to wWinMain comes too late in the link to pull it out of an archive.
#include "framework.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return AfxWinMain(instance); }
