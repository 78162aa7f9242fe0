// The activation worker as the wizard starts it, and its wiring to the real system.
#pragma once
#include <cstdint>
#include <string>

#include "engine/activation_status.h"

// Thread procedure: `parameter` is the wizard dialog (a CWnd*), of which only the window handle is
// read. Runs one activation, sending WM_ACTIVATION_STATUS to that window for every step and
// raising the usage event of the outcome with StartReportEvent. Returns 0.
unsigned int ActivationWorker(void* parameter);
