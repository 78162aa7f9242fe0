// The activation sequence: from "is an ADB interface there at all" to a running shell server of the
// assistant on the phone, one status line per step. Everything it touches outside itself goes
// through ActivationHost, so the decisions run the same against the real system and against fakes.
#pragma once
#include <cstddef>

#include "engine/activation_host.h"

// Runs one activation from start to its single final status (and the event of its outcome). No
// exception leaves it: should anything throw before the final status, the run ends with a Failed
// status (and no event), so the window never waits for an end that does not come. The final status
// is preceded by a detached kill-server of the private adb server, with this run's tools when they
// are in place, and by emptying AdbPath: the path lives no longer than the run's folder, which goes
// once the run has ended.
void RunActivation(ActivationHost& host) noexcept;

// Fixed numbers of the sequence.
constexpr int kFirstProbePort = 5037;
constexpr int kLastProbePort = 5051;
constexpr int kProbePortStep = 2;
constexpr int kShellServerAttempts = 20;
constexpr unsigned kPauseAfterAppStartMs = 500;
constexpr unsigned kPauseAfterServerStartMs = 1000;
constexpr std::size_t kWideFieldCapacity = 260;  // wide serial and wide model buffers
