// Fuzz target: the answer of "cat /sdcard/nr_activate.json" -> the assistant's package. No
// exception may leave the reading (an escaping one ends the run as a crash), the phone's "No such
// file" always gives the default package, and only a well-formed package name, which holds nothing
// a shell would act on, passes the check that guards every command line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/command_runner.h"
#include "engine/device_text.h"
#include "engine/toolkit_data.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "activation record fuzz: %s\n", what);
  std::abort();
}

// Answers the record query with the fuzz input, as the phone would.
class RecordAnswer : public CommandRunner {
 public:
  explicit RecordAnswer(const std::string& answer) : answer_(answer) {}
  void RunDetached(const std::string&) override {}
  bool RunCaptured(std::string& output, const std::string& commandLine) override {
    if (commandLine.find(kActivationRecordPath) == std::string::npos) Fail("not the record query");
    output = answer_;
    return true;
  }

 private:
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  const std::string direct = PackageFromActivationRecord(answer);
  RecordAnswer runner(answer);
  const std::string package = ReadAssistantPackage(runner, "SERIAL01");
  if (package != direct) Fail("reading through the command differs from the direct reading");
  if (answer.find("No such file") != std::string::npos && package != kDefaultAssistantPackage) {
    Fail("a missing record did not give the default package");
  }
  if (IsWellFormedPackageName(package)) {
    if (package.size() > 255) Fail("overlong package accepted");
    for (char c : package) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.';
      if (!allowed) Fail("package with a character outside [A-Za-z0-9_.] accepted");
    }
  }
  return 0;
}
