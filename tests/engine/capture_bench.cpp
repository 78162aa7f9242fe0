// Prints how long RunCaptured takes to capture 1 MiB from a child, and whether it came back whole.
#include <windows.h>

#include <cstdio>
#include <string>

#include "engine/host_commands.h"
#include "wine_test_support.h"

int main() {
  const std::size_t size = 1024 * 1024;
  std::string expected(size, 'a');
  // The letters cycle a to z, the same pattern the child's "bytes" mode writes, so the capture can
  // be compared byte for byte; byte 27, for example, is 'b' because 27 % 26 is 1.
  for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>('a' + i % 26);
  std::string child = ProgramFolder() + "capture_child.exe";
  double best = 1e9, total = 0;
  bool whole = true;
  const int runs = 5;
  for (int run = 0; run < runs; ++run) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::string output;
    RunCaptured(output, "\"%s\" bytes %u", child.c_str(), static_cast<unsigned>(size));
    QueryPerformanceCounter(&end);
    // Ticks become milliseconds: 20000 ticks at a frequency of 10000000 per second give 2.0 ms.
    double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    whole = whole && output == expected;
    best = ms < best ? ms : best;
    total += ms;
    std::printf("run %d: %.1f ms, %zu bytes\n", run + 1, ms, output.size());
  }
  std::printf("RunCaptured of 1 MiB: best %.1f ms, mean %.1f ms over %d runs; output %s\n", best, total / runs, runs,
              whole ? "whole" : "NOT WHOLE");
  // The exit code is 1 if any run came back different, so a lost or altered byte fails the program
  // and not just its printout.
  return whole ? 0 : 1;
}
