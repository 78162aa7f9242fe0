// What the collector answers to a request, decided without sockets: the status, the headers and
// the body, or, for the two answers that must wait (a report's commit, a reading of the figures),
// what to wait for and the answer once it is there. The server only reads requests, carries out
// the waiting and writes the answers. Pure logic.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "collector/report_intake.h"
#include "collector/shared_reading.h"
#include "datareport/report_protocol.h"

// A request as read, or why it could not be read.
struct HttpRequest {
  enum class Failure { None, TooLarge, BadHttp };
  Failure failure = Failure::None;
  std::string method;  // "GET", "POST", ...
  std::string target;  // the path, with its query if any
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string allow;  // the Allow header of a 405
  bool close = false;  // the connection is closed after the answer
  Rejection refused = Rejection::None;  // the refusal counter this answer adds to
};

struct Routed {
  enum class Next { Answer, StoreReport, ShowPage, ShowJson };
  Next next = Next::Answer;
  HttpResponse response;  // for Answer
  StoredReport report;    // for StoreReport, all but its receivedAt
};

// What a listener serves: everything, or (with the dashboard on a listener of its own) only the
// report path or only the dashboard; any other path is 404 there.
enum class Serves { Everything, Reports, Dashboard };

Routed Route(const HttpRequest& request, Serves serves = Serves::Everything);

// The answer to a report once its transaction has ended.
HttpResponse ReportAnswer(bool committed);
// The page or the JSON from a reading of the figures, with this collector's refusal counters as
// they are now; now in seconds since 1970 UTC gives the figures' age.
HttpResponse FiguresAnswer(const FiguresReading& reading, bool html,
                           const std::array<int64_t, kRejectionCount>& rejected, int64_t now);
