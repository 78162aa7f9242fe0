// Pure text rules of the device toolkit and the activation sequence: reading adb's device list,
// the phone's model answer and the assistant's activation record, and checking a package name.
#pragma once
#include <string>

// Writes the serial of the first device line of `list` (adb's "devices" output) into `serial`, a
// zeroed buffer of kSerialCapacity bytes; leaves it untouched when the list names no device.
// Header lines ("List of devices attached") and server notices (lines beginning with "*") are
// skipped; lines split at runs of CR and LF; the serial is the line's first tab-separated word.
// A serial longer than 259 bytes is cut to 259 bytes.
void ParseFirstDeviceSerial(const std::string& list, char* serial);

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
