// A present device interface of the Android USB driver's ADB class in the Wine prefix,
// registered through SetupAPI as a driver would, and removed again.
#pragma once

// Registers the test device and its ADB interface and marks the interface linked. True on success.
bool AddAdbInterface();
// Removes the test device, its interface and their registry keys. True when nothing is left.
bool RemoveAdbInterface();
