// Benchmark helper: fills a collector database through the stores' own insert path (reports and
// their roll-ups, in large transactions), then times the dashboard's computation on it: reading
// the roll-ups, building the summary and rendering the page and the JSON, the work one shared
// reading of the figures does. Prints one JSON line.
//   report_fill --database PATH|URL --count N [--installations K] [--batch B] [--reads R]
// The reports are spread evenly over the last 30 days, oldest first, with every event, a handful
// of product versions and sub-platforms, and K installations (default 50000).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "collector/dashboard.h"
#include "collector/report_store.h"
#include "collector/summary.h"
#include "datareport/usage_events.h"

namespace {

const int32_t kSubPlatforms[] = {1013, 1009, 1012, 1008, 1020, 2000};
const char* const kVersions[] = {"1.1.6", "1.1.5", "1.1.7", "1.2.0"};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string database;
  long count = 0, installations = 50000, batch = 200000, reads = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--database") database = argv[i + 1];
    else if (name == "--count") count = std::atol(argv[i + 1]);
    else if (name == "--installations") installations = std::atol(argv[i + 1]);
    else if (name == "--batch") batch = std::atol(argv[i + 1]);
    else if (name == "--reads") reads = std::atol(argv[i + 1]);
    else count = -1;
  }
  if (database.empty() || count < 0 || installations <= 0 || batch <= 0 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: report_fill --database PATH|URL --count N [--installations K] [--batch B] "
                         "[--reads R]\n");
    return 2;
  }
  std::string error;
  auto store = OpenReportStore(database, error);
  if (!store) {
    std::fprintf(stderr, "report_fill: %s\n", error.c_str());
    return 1;
  }

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t span = int64_t{kDashboardDays} * 86400 - 3600;
  const auto fillStart = std::chrono::steady_clock::now();
  // Every event TarvoTool raises, in turn, so that the reports fill every chart of the dashboard.
  const size_t plainEvents = sizeof kEventsWithoutErrorText / sizeof kEventsWithoutErrorText[0];
  const size_t eventKinds = plainEvents + kFailureCauseCount;
  std::vector<StoredReport> reports;
  for (long first = 0; first < count; first += batch) {
    reports.clear();
    for (long i = first; i < std::min(count, first + batch); ++i) {
      const size_t kind = static_cast<size_t>(i) % eventKinds;
      StoredReport r;
      r.receivedAt = now - span + span * i / count;
      r.hasErrorText = kind >= plainEvents;
      r.event = r.hasErrorText ? kEventActivationFailed : kEventsWithoutErrorText[kind];
      r.errorText = r.hasErrorText ? kFailureCauses[kind - plainEvents].errorText : "";
      r.uuid = "fill-" + std::to_string((i * 7919) % installations);
      r.subPlatform = kSubPlatforms[(i * 7919) % installations % 6];
      r.clientTime = r.receivedAt;
      r.version = kVersions[i / 7 % 4];
      reports.push_back(std::move(r));
    }
    if (!store->Insert(reports, error)) {
      std::fprintf(stderr, "report_fill: %s\n", error.c_str());
      return 1;
    }
  }
  const double fillSeconds = MsSince(fillStart) / 1000.0;

  std::vector<double> htmlMs, jsonMs;
  size_t htmlBytes = 0, jsonBytes = 0;
  for (long i = 0; i < reads; ++i) {
    for (bool html : {true, false}) {
      const auto start = std::chrono::steady_clock::now();
      SummaryRows rows;
      if (!store->ReadSummaryRows(DayNumber(PeriodStart(now)), rows, error)) {
        std::fprintf(stderr, "report_fill: %s\n", error.c_str());
        return 1;
      }
      const Summary summary = BuildSummary(rows, now);
      const std::string body = html ? RenderDashboardHtml(summary) : RenderSummaryJson(summary);
      (html ? htmlMs : jsonMs).push_back(MsSince(start));
      (html ? htmlBytes : jsonBytes) = body.size();
    }
  }
  std::printf("{\"filled\": %ld, \"fill_seconds\": %.1f, \"page_ms\": %.2f, \"json_ms\": %.2f, \"page_bytes\": %zu, "
              "\"json_bytes\": %zu}\n",
              count, fillSeconds, Median(htmlMs), Median(jsonMs), htmlBytes, jsonBytes);
  return 0;
}
