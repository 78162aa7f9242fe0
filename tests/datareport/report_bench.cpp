// Benchmark of the report core: time to build, serialise, seal and encode one report, and the
// sealing throughput on a 1 MiB buffer. Prints one JSON line; bench_report.py sets the figures
// beside the xxtea-node peer.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datareport/report_builder.h"
#include "datareport/report_protocol.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "datareport/usage_events.h"
#include "text_forms.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUuid[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The 1 MiB buffer, generated the same way by the JavaScript side (xorshift32 from seed 1).
std::string BenchBuffer() {
  std::string buffer(1 << 20, '\0');
  uint32_t x = 1;
  for (char& c : buffer) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  const int reports = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int seals = argc > 2 ? std::atoi(argv[2]) : 50;
  RegisterReportSchema();
  BuildBase64Alphabet();

  size_t sink = 0;
  for (int i = 0; i < reports / 10; ++i) {  // warm-up
    sink += SealReportBody(BuildReport(kEventActivationFailed, kErrorNoSuite, kUuid, 1013, 1700000000)).size();
  }
  Clock::time_point start = Clock::now();
  for (int i = 0; i < reports; ++i) {
    sink += SealReportBody(
                BuildReport(kEventActivationFailed, kErrorNoSuite, kUuid, 1013, 1700000000 + static_cast<uint64_t>(i)))
                .size();
  }
  const double perReport = SecondsSince(start) / reports;

  const std::string buffer = BenchBuffer();
  const std::string key(kReportSealingKey, kReportSealingKeyBytes);
  std::string sealed = SealReport(buffer, key);
  start = Clock::now();
  for (int i = 0; i < seals; ++i) sink += SealReport(buffer, key).size();
  const double perSeal = SecondsSince(start) / seals;

  // The key goes out with the figures, so that the peer seals the same buffer with it.
  std::printf("{\"report_us\": %.3f, \"seal_1mib_ms\": %.3f, \"seal_mib_per_s\": %.1f, \"sealed_head\": \"%s\", "
              "\"key_hex\": \"%s\", \"sink\": %zu}\n",
              perReport * 1e6, perSeal * 1e3, 1.0 / perSeal, Hex(sealed.substr(0, 8)).c_str(),
              Hex(std::string(kReportSealingKey, kReportSealingKeyBytes)).c_str(), sink);
  return 0;
}
