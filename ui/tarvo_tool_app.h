// The application object: one running instance, GDI+ and the common controls, and the wizard
// dialog run modally as the program's only message loop.
#pragma once

#include "framework.h"

class CTarvoToolApp : public CWinApp {
 public:
  CTarvoToolApp();

  // Always FALSE: the application ends after the wizard closes, without a message loop of its own.
  BOOL InitInstance() override;
  int ExitInstance() override;

 private:
  ULONG_PTR m_gdiplusToken = 0;
};
