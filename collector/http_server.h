// The collector's HTTP side: POST /pellimdatareport.php takes one report, GET / shows the
// dashboard and GET /api/summary.json gives its figures. What each request gets is decided by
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

class CommitQueue;
class ReportStore;

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 18088;  // 0: any free port
  int threads = 2;
  std::string portFile;   // receives the port once the server listens, when not empty
  size_t maxConnections = 1000;  // open connections at most; see RaiseOpenFilesLimit
};

// Raises the open-files soft limit to the hard limit, and returns how many connections fit below
// it with room left for the database, the log and the server's own descriptors.
size_t RaiseOpenFilesLimit(long& limit);

// Serves until SIGTERM or SIGINT, then stops taking connections, answers every request already
// received (its report committed or refused), closes idle connections, and returns 0. reader is
// the dashboard's own connection to the database. Returns 1 when the port cannot be had.
int RunServer(const ServerOptions& options, CommitQueue& queue, ReportStore& reader);
