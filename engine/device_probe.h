// How the probes of one activation run look at the private adb server: one listing of its devices,
// and the pause after a probe that found no ready phone. A phone that is listed but not ready yet
// (offline or authorizing right after the server started, or waiting for the user to allow USB
// debugging) is listed again every 250 ms within that pause and taken the moment it is ready,
// instead of at the next probe 2 s later. The first listing that shows it unauthorized tells the
// user at once to allow USB debugging on the phone.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/activation_host.h"
#include "engine/device_text.h"

constexpr unsigned kPauseAfterMissedProbeMs = 2000;
constexpr unsigned kReadyRelistMs = 250;

class DeviceProbe {
 public:
  // serial: the run's zeroed serial buffer of kSerialCapacity bytes; a ready phone's serial goes there.
  DeviceProbe(ActivationHost& host, char* serial) : host_(host), serial_(serial) {}

  // One "devices" listing of the private server; a command that cannot be started lists nothing.
  // What it says is about the wizard's device (ChooseDevice); the other devices are never used.
  DeviceListing List();

  // The device lines of the last listing (none before the first, or when its command did not start).
  const std::vector<ListedDevice>& Listed() const { return listed_; }

  // The 2 s pause after a probe whose listing was `last` (anything but Ready). With a phone listed
  // but not ready, the pause is spent listing again every 250 ms, from the start of one listing to
  // the start of the next. The listings' own time counts against the 2 s, and no listing starts
  // that would end after them (judged by the one before), so the pause ends when it would have
  // ended anyway. Returns the last listing: Ready as soon as the phone is.
  DeviceListing PauseAfterMiss(DeviceListing last);

 private:
  ActivationHost& host_;
  char* serial_;
  std::vector<ListedDevice> listed_;
  std::uint64_t lastListingMs_ = 0;
  bool hintShown_ = false;
};

// The device lines of the last listing that an activation run saw, kept for the log the user copies;
// nothing until a run has listed devices, and again after ForgetDeviceListing (a new run starts).
// The worker writes it while the window may read it: both take a lock.
std::optional<std::vector<ListedDevice>> LastDeviceListing();
void ForgetDeviceListing();
