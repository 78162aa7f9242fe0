/* Stands in for a program or a DLL that another program left beside TarvoTool.exe, as in a
   Downloads folder: built as taskkill.exe and as wininet.dll. When it runs or is loaded, it creates
   "<its own path>.ran" beside itself, which the test looks for. */
#include <windows.h>

static void Mark(HMODULE self) {
  wchar_t path[MAX_PATH + 8];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcpyW(path + length, L".ran");
  HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
}

#ifdef PLANTED_DLL
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) Mark(self);
  return TRUE;
}
#else
int main(void) {
  Mark(NULL);
  return 0;
}
#endif
