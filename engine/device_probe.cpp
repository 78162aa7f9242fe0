#include "engine/device_probe.h"

#include <mutex>
#include <string>

#include "engine/command_line.h"
#include "engine/status_texts.h"
#include "engine/toolkit_data.h"

namespace {

// Listed, but not ready yet: worth another look before the next probe.
bool IsWaiting(DeviceListing listing) {
  return listing == DeviceListing::NotReady || listing == DeviceListing::Unauthorized;
}

std::mutex g_lastListingLock;
std::optional<std::vector<ListedDevice>> g_lastListing;

void KeepDeviceListing(const std::vector<ListedDevice>& listed) {
  std::lock_guard<std::mutex> lock(g_lastListingLock);
  g_lastListing = listed;
}

}  // namespace

std::optional<std::vector<ListedDevice>> LastDeviceListing() {
  std::lock_guard<std::mutex> lock(g_lastListingLock);
  return g_lastListing;
}

void ForgetDeviceListing() {
  std::lock_guard<std::mutex> lock(g_lastListingLock);
  g_lastListing.reset();
}

DeviceListing DeviceProbe::List() {
  std::string output;
  DeviceListing listing = DeviceListing::None;
  const std::uint64_t start = host_.NowMs();
  listed_.clear();
  if (host_.RunCaptured(output, FormatCommandLine(adbcmd::kDevices, AdbPath, AdbPort))) {
    listed_ = ReadDeviceList(output);
    listing = TakeChosenDevice(listed_, serial_);
    KeepDeviceListing(listed_);
  }
  lastListingMs_ = host_.NowMs() - start;
  // The phone asks its question the moment our server connects: say so now, not after the probes.
  if (listing == DeviceListing::Unauthorized && !hintShown_) {
    hintShown_ = true;
    PostStatus(host_, StatusCode::Transient, kTextAllowDebugging);
  }
  return listing;
}

DeviceListing DeviceProbe::PauseAfterMiss(DeviceListing last) {
  const std::uint64_t end = host_.NowMs() + kPauseAfterMissedProbeMs;
  for (std::uint64_t now = host_.NowMs(); now < end; now = host_.NowMs()) {
    const std::uint64_t left = end - now;
    // Listings start 250 ms apart: the time the last one took is part of the wait for the next.
    const std::uint64_t wait = lastListingMs_ < kReadyRelistMs ? kReadyRelistMs - lastListingMs_ : 0;
    // No phone listed, or too little time left for another look: the rest of the pause, as ever.
    if (!IsWaiting(last) || left <= wait + lastListingMs_) {
      host_.Pause(static_cast<unsigned>(left));
      break;
    }
    host_.Pause(static_cast<unsigned>(wait));
    last = List();
    if (last == DeviceListing::Ready) break;
  }
  return last;
}
