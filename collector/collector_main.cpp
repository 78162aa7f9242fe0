// tarvo-collector: receives TarvoTool's usage reports, stores them and shows the dashboard.
//   tarvo-collector [--host ADDRESS] [--port N] [--database PATH|URL] [--threads N] [--port-file FILE]
//                   [--dashboard HOST:PORT] [--max-connections N] [--per-address N]
//                   [--max-versions N] [--keep-days N]
// The database is a SQLite file (created when missing; default tarvo-reports.sqlite3) or a
// postgresql:// URL. --dashboard serves the dashboard on an address of its own, and the report
// address then only the report path. Stops on SIGTERM or SIGINT once every request in flight is
// answered.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "collector/commit_queue.h"
#include "collector/http_server.h"
#include "collector/report_store.h"
#include "datareport/report_schema.h"

namespace {

// The most reports one transaction takes; more waiting go into the next one.
constexpr size_t kMaxBatch = 4096;

int Usage() {
  std::fprintf(stderr,
               "usage: tarvo-collector [--host ADDRESS] [--port N] [--database PATH|URL] [--threads N] "
               "[--port-file FILE]\n"
               "                       [--dashboard HOST:PORT] [--max-connections N] [--per-address N] "
               "[--max-versions N] [--keep-days N]\n");
  return 2;
}

bool ParseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  const unsigned cores = std::thread::hardware_concurrency();
  options.threads = cores > 1 ? static_cast<int>(cores) : 2;
  std::string database = "tarvo-reports.sqlite3";
  StoreOptions storeOptions;
  long keepDays = 0;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    long number = 0;
    if (std::strcmp(option, "--host") == 0) {
      options.host = value;
    } else if (std::strcmp(option, "--port") == 0 && ParseNumber(value, 0, 65535, number)) {
      options.port = static_cast<uint16_t>(number);
    } else if (std::strcmp(option, "--database") == 0) {
      database = value;
    } else if (std::strcmp(option, "--threads") == 0 && ParseNumber(value, 1, 256, number)) {
      options.threads = static_cast<int>(number);
    } else if (std::strcmp(option, "--port-file") == 0) {
      options.portFile = value;
    } else if (std::strcmp(option, "--dashboard") == 0 &&
               ParseListenAddress(value, options.dashboardHost, options.dashboardPort)) {
    } else if (std::strcmp(option, "--max-connections") == 0 && ParseNumber(value, 1, 1 << 20, number)) {
      options.maxConnections = static_cast<size_t>(number);
    } else if (std::strcmp(option, "--per-address") == 0 && ParseNumber(value, 1, 1 << 20, number)) {
      options.perAddress = static_cast<size_t>(number);
    } else if (std::strcmp(option, "--max-versions") == 0 && ParseNumber(value, 1, 100000, number)) {
      storeOptions.maxVersionsPerDay = static_cast<size_t>(number);
    } else if (std::strcmp(option, "--keep-days") == 0 && ParseNumber(value, 1, 1000000, number)) {
      keepDays = number;
    } else {
      return Usage();
    }
  }

  long filesLimit = 0;
  options.maxConnections = std::min(options.maxConnections, RaiseOpenFilesLimit(filesLimit));
  std::fprintf(stderr, "tarvo-collector: open files limit %ld; at most %zu connections, %zu from one address\n",
               filesLimit, options.maxConnections, std::min(options.perAddress, options.maxConnections));

  RegisterReportSchema();
  std::string error;
  // One connection for the writer, one for the dashboard.
  auto writer = OpenReportStore(database, error, storeOptions);
  auto reader = writer ? OpenReportStore(database, error, storeOptions) : nullptr;
  if (!writer || !reader) {
    std::fprintf(stderr, "tarvo-collector: cannot open the database: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "tarvo-collector: storing reports in %s\n",
               IsPostgresUrl(database) ? "PostgreSQL" : database.c_str());
  std::fprintf(stderr, "tarvo-collector: the roll-ups count at most %zu product versions a day by name\n",
               storeOptions.maxVersionsPerDay);
  if (keepDays > 0) {
    std::fprintf(stderr,
                 "tarvo-collector: keeping raw reports for %ld days (older ones are deleted when idle); "
                 "the roll-ups keep every day\n",
                 keepDays);
  } else {
    std::fprintf(stderr, "tarvo-collector: keeping every raw report\n");
  }
  CommitQueue queue(std::move(writer), kMaxBatch, static_cast<int>(keepDays));
  return RunServer(options, queue, *reader);
}
