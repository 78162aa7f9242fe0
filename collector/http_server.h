// The collector's HTTP side: a POST to kReportPath takes one report, GET / shows the
// dashboard and GET /api/summary.json gives its figures, on one listener or, with a dashboard
// address, the dashboard on a listener of its own. What each request gets is decided by
// Route (collector/routes.h); this side reads requests, waits for commits and readings of the
// figures, and writes the answers.
//
// Boost.Beast on Boost.Asio: a few threads serve every connection asynchronously, so a request
// waiting for its group commit holds no thread. With a thread per connection (cpp-httplib's
// model) the number of reports that can share one commit is capped by the thread pool, and each
// waiting request costs a thread's stack and a context switch; here hundreds of requests can wait
// on one commit at the cost of a small object each, and keep-alive connections cost nothing
// while idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "datareport/report_protocol.h"

class CommitQueue;
class ReportStore;

// Open connections at most, unless set otherwise. Measured (tools/bench/collector-bench.sh, slow-held),
// a connection costs the collector about 3.5 KiB while it waits for a request or receives one
// slowly, and at most about 160 KiB in the middle of the largest request (a 16 KiB header and a
// 64 KiB body, their buffers grown in steps); 4096 of them take about 14 MiB in the common case
// and stay near 650 MiB at worst.
constexpr size_t kDefaultMaxConnections = 4096;
// Connections one client address may hold at most, unless set otherwise.
constexpr size_t kDefaultPerAddress = 64;

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = kTestReportPort;  // 0: any free port
  std::string dashboardHost;  // when not empty, the dashboard is served only on this address
  uint16_t dashboardPort = 0;
  int threads = 2;
  // Receives the port once the server listens, when not empty; with a dashboard address, the
  // dashboard's port on a second line.
  std::string portFile;
  size_t maxConnections = kDefaultMaxConnections;  // no more than RaiseOpenFilesLimit gives room for
  size_t perAddress = kDefaultPerAddress;
};

// "HOST:PORT" or "[IPv6]:PORT" of a listening address.
bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port);

// Raises the open-files soft limit to the hard limit, and returns how many connections fit below
// it with room left for the database, the log and the server's own descriptors.
size_t RaiseOpenFilesLimit(long& limit);

// Serves until SIGTERM or SIGINT, then stops taking connections, answers every request already
// received (its report committed or refused), closes idle connections, and returns 0. reader is
// the dashboard's own connection to the database. Returns 1 when the port cannot be had.
int RunServer(const ServerOptions& options, CommitQueue& queue, ReportStore& reader);
