// Pure text rules of the device toolkit and the activation sequence: reading adb's device list,
// the phone's model answer and the assistant's activation record, and checking a package name.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// What one device listing says about the wizard's device.
enum class DeviceListing {
  None,          // no device listed (or the wizard's device has a serial that is refused)
  Ready,         // in the state "device", which answers commands
  Unauthorized,  // listed, but waiting for the user to allow USB debugging on the phone
  NotReady,      // listed in another state ("offline" right after the server started, ...)
};

// One device line of adb's "devices" output.
struct ListedDevice {
  std::string serial;
  std::string state;
};

// Reads adb's "devices" output into its device lines, in order. Lines split at runs of CR and LF; a
// device line is "SERIAL<tab>STATE" (runs of tabs count as one, the state ends at a blank); the
// header, the server's "*" notices and any other line without a state are skipped.
std::vector<ListedDevice> ReadDeviceList(const std::string& list);

// Whether a serial names a phone on USB: not an emulator ("emulator-..."), not a device reached over
// the network ("host:port") and not one found through adb's mDNS ("..._adb-tls-connect._tcp").
bool IsUsbSerial(const std::string& serial);

// The wizard's device among the listed: the first phone on USB, whatever its state; without one, the
// first other device, whatever its state. Its index, or devices.size() when nothing is listed.
std::size_t ChooseDevice(const std::vector<ListedDevice>& devices);

// A serial that goes into a command line as one word as it stands: 1 to 259 letters, digits and
// "._:-". Any other serial is refused, never cut or quoted.
bool IsUsableSerial(const std::string& serial);

// What the listing says about the wizard's device (ChooseDevice). A chosen device with a serial that
// IsUsableSerial refuses counts as none. When it is Ready, its serial is written into `serial` (a
// zeroed buffer of kSerialCapacity bytes); otherwise `serial` is left untouched.
DeviceListing TakeChosenDevice(const std::vector<ListedDevice>& devices, char* serial);

// ReadDeviceList and TakeChosenDevice in one.
DeviceListing ParseFirstDeviceSerial(const std::string& list, char* serial);

// Whether the answer of "pm path PKG" names an installed package: a line that begins with
// "package:" (the path of its APK). Error texts and an empty answer mean it is not installed.
bool IsPackagePathListed(const std::string& answer);

// The model from the trimmed answer of "getprop ro.product.model": the last line of a multi-line
// answer; a line that is blank after trimming stops the reading and gives an empty model.
std::string PickModel(const std::string& output);

// The package named by an answer to "cat /sdcard/nr_activate.json": the default package when the
// phone says "No such file"; otherwise member "no_root_pkg" of the JSON object that starts at the
// first "{" (a record cut short still gives the members read before the cut). A missing member, a
// top level that is not an object, and a member that is an array or an object give "".
std::string PackageFromActivationRecord(const std::string& answer);

// A well-formed Android package name: dot-separated segments, each a letter followed by letters,
// digits or underscores, at most 255 characters in all. Only such a name is ever put into a
// command line.
bool IsWellFormedPackageName(const std::string& name);
