/*
 * Decides what the collector answers to a parsed request, and builds the answers for the two cases
 * that must wait. Route checks for a read failure first, then matches the path without its query,
 * then the method. A wrong path is therefore refused with 404 before any method check, and a known
 * path with the wrong method gets 405 with an Allow header. Each refusal records its Rejection, so
 * the server can add it to the matching counter without reading the body.
 */
#include "collector/routes.h"

#include <algorithm>

#include "collector/dashboard.h"

namespace {

const char kPlainText[] = "text/plain; charset=utf-8";

// The body names the cause after "refused: ", and refused carries the same cause for the counters.
// close is set only for requests that could not be read whole.
HttpResponse Refuse(Rejection cause, int status, bool close = false) {
  HttpResponse response;
  response.status = status;
  response.contentType = kPlainText;
  response.body = std::string("refused: ") + RejectionName(cause) + "\n";
  response.close = close;
  response.refused = cause;
  return response;
}

Routed Answer(HttpResponse response) {
  Routed routed;
  routed.response = std::move(response);
  return routed;
}

// A 405 has to tell the client which method the path takes, so the allowed method goes into the
// Allow header.
Routed WrongMethod(const char* allowed) {
  Routed routed = Answer(Refuse(Rejection::WrongMethod, 405));
  routed.response.allow = allowed;
  return routed;
}

}  // namespace

Routed Route(const HttpRequest& request, Serves serves) {
  // A request that could not be read whole leaves the connection in an unknown state: closed.
  if (request.failure == HttpRequest::Failure::TooLarge) return Answer(Refuse(Rejection::TooLarge, 400, true));
  if (request.failure == HttpRequest::Failure::BadHttp) return Answer(Refuse(Rejection::BadHttp, 400, true));

  // The query is cut off before matching, so "/?x=1" routes like "/". Without a '?', find gives
  // npos and substr keeps the whole target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  // A listener that serves only the dashboard does not get a 405 here: it falls through to the 404
  // at the end.
  if (path == kReportPath && serves != Serves::Dashboard) {
    if (request.method != "POST") return WrongMethod("POST");
    Routed routed;
    // The body is parsed straight into routed.report; the server still has to set its receivedAt
    // before storing it.
    const Rejection cause = ReadReportBody(request.body, routed.report);
    if (cause != Rejection::None) return Answer(Refuse(cause, 400));
    routed.next = Routed::Next::StoreReport;
    return routed;
  }
  if ((path == "/" || path == "/api/summary.json") && serves != Serves::Reports) {
    if (request.method != "GET") return WrongMethod("GET");
    Routed routed;
    routed.next = path == "/" ? Routed::Next::ShowPage : Routed::Next::ShowJson;
    return routed;
  }
  return Answer(Refuse(Rejection::WrongPath, 404));
}

HttpResponse ReportAnswer(bool committed) {
  HttpResponse response;
  response.contentType = kPlainText;
  if (committed) {
    response.body = "ok\n";
  } else {
    response.status = 503;
    response.body = "database unavailable\n";
  }
  return response;
}

HttpResponse FiguresAnswer(const FiguresReading& reading, bool html,
                           const std::array<int64_t, kRejectionCount>& rejected, int64_t now) {
  // A failed reading is answered like a failed commit: 503 with "database unavailable".
  if (!reading.ok) return ReportAnswer(false);
  Summary summary = reading.summary;
  summary.rejected = rejected;
  // Clamped at zero, so a wall clock that has stepped back since the reading shows age 0, not a
  // negative one.
  summary.ageSeconds = std::max<int64_t>(0, now - summary.computedAt);
  HttpResponse response;
  response.contentType = html ? "text/html; charset=utf-8" : "application/json";
  response.body = html ? RenderDashboardHtml(summary) : RenderSummaryJson(summary);
  return response;
}
