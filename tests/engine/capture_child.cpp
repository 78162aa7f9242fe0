// Child program for the command runner's tests: prints what a test asks for.
//   text <s>        writes s, with \r \n \t and \\ escapes undone
//   bytes <n> [f]   writes n letters, then creates the file f
//   nul             writes 100 letters with a NUL at position 10
//   stderr          writes only to standard error
//   cmdline         writes its own command line
//   grandchild      starts "sleep 15000" as a child that inherits its standard output, writes the
//                   grandchild's process id and ends at once
//   sleep <ms>      sleeps, then writes "slept"
//   touch <file>    creates the file
//   surroundings    writes "cwd=" and its current folder, then its environment, one entry a line
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Touch(const std::string& file) {
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

void Out(const std::string& data) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  std::size_t done = 0;
  while (done < data.size() &&
         WriteFile(out, data.data() + done, static_cast<DWORD>(data.size() - done), &written, nullptr)) {
    done += written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::string arg = argc > 2 ? argv[2] : "";
  if (mode == "text") {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '\\' && i + 1 < arg.size()) {
        char c = arg[++i];
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        out += arg[i];
      }
    }
    Out(out);
  } else if (mode == "bytes") {
    long n = std::strtol(arg.c_str(), nullptr, 10);
    std::string out(static_cast<std::size_t>(n), 'a');
    for (long i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
    Out(out);
    if (argc > 3) Touch(argv[3]);
  } else if (mode == "nul") {
    std::string out(100, 'n');
    out[10] = '\0';
    Out(out);
  } else if (mode == "stderr") {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (err != nullptr && err != INVALID_HANDLE_VALUE) WriteFile(err, "complaint\n", 10, &written, nullptr);
  } else if (mode == "cmdline") {
    Out(GetCommandLineA());
  } else if (mode == "grandchild") {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string line = "\"" + std::string(self) + "\" sleep 15000";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return 1;
    Out(std::to_string(process.dwProcessId));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else if (mode == "sleep") {
    Sleep(static_cast<DWORD>(std::strtoul(arg.c_str(), nullptr, 10)));
    Out("slept");
  } else if (mode == "touch") {
    HANDLE file = CreateFileA(arg.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(file);
  } else if (mode == "surroundings") {
    char folder[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof folder, folder);
    std::string out = "cwd=" + std::string(folder) + "\n";
    char* block = GetEnvironmentStringsA();
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) out += std::string(entry) + "\n";
    FreeEnvironmentStringsA(block);
    Out(out);
  } else {
    return 2;
  }
  return 0;
}
