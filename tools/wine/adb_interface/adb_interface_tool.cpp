// adb_interface_tool add|remove: registers or removes the bench's present ADB device interface in
// the Wine prefix, for tests and for trying whole runs by hand.
#include <cstdio>
#include <cstring>

#include "adb_interface.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "add") == 0) {
    bool ok = AddAdbInterface();
    std::printf("%s\n", ok ? "ADB interface added" : "could not add the ADB interface");
    return ok ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "remove") == 0) {
    bool ok = RemoveAdbInterface();
    std::printf("%s\n", ok ? "ADB interface removed" : "could not remove the ADB interface");
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "usage: adb_interface_tool add|remove\n");
  return 2;
}
