// The message with which the activation worker reports each step to the wizard window.
//
// WM_ACTIVATION_STATUS: WPARAM is a StatusCode; LPARAM is a heap-allocated std::wstring* holding
// the status text (it may be null when the text could not be allocated). The window's handler takes
// ownership and deletes the object. The worker sends it with a blocking send and never touches the
// object again once the window has handled the message; when the window is gone and the message
// was not handled, the worker deletes the object itself.
#pragma once

constexpr unsigned int WM_ACTIVATION_STATUS = 0x0400 + 1;  // WM_USER + 1

enum class StatusCode : int {
  Succeeded = 0,  // final status of a successful run, always the run's last message
  Failed = 1,     // final status of a failed run, always the run's last message
  Progress = 2,   // a log line that stays
  Transient = 3,  // a line shown only until the next status replaces it
};

inline bool IsFinalStatus(StatusCode code) {
  return code == StatusCode::Succeeded || code == StatusCode::Failed;
}
