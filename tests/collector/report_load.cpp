// Load program: builds and seals N reports with our own report code, each with a uuid of its own,
// and posts them over K keep-alive connections at once, each connection sending its share one
// after the other. Prints one JSON line with the counts and the rate; the uuids of the reports
// answered 200 go to --acked, one a line, so that a test can check each of them in the database.
//   report_load --port P [--host H] --count N --connections K --prefix TEXT [--acked FILE]
//               [--bind ADDRESS] [--versions V]
// --bind sends from that local address; --versions gives the reports V distinct product versions
// ("1.0.0", "1.0.1", ...) in place of the build's own.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TarvoDataReport.pb.h"
#include "datareport/report_builder.h"
#include "datareport/report_protocol.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "datareport/usage_events.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  long count = 1000;
  long connections = 8;
  std::string prefix = "load";
  std::string ackedFile;
  std::string bind;
  long versions = 0;
};

struct Event {
  uint32_t key;
  const char* error;
};

// Every event TarvoTool raises, so that the reports fill every chart of the dashboard.
std::vector<Event> AllEvents() {
  std::vector<Event> events;
  for (uint32_t key : kEventsWithoutErrorText) events.push_back({key, nullptr});
  for (const FailureCause& cause : kFailureCauses) events.push_back({kEventActivationFailed, cause.errorText});
  return events;
}

const int32_t kSubPlatforms[] = {1013, 1009, 1012, 1008, 1020, 2000};

std::string Uuid(const std::string& prefix, long index) {
  char number[32];
  std::snprintf(number, sizeof number, "%010ld", index);
  return prefix + "-" + number;
}

struct Outcome {
  std::atomic<long> acknowledged{0}, unavailable{0}, otherStatus{0}, failed{0};
  std::mutex ackedMutex;
  std::vector<std::string> acked;
};

// Sends the reports i with i % connections == lane. A broken connection is opened again for the
// next report; once the server cannot be reached at all, the rest of the lane counts as failed.
void RunLane(const Options& options, const std::vector<std::string>& bodies, long lane, Outcome& outcome) {
  asio::io_context io;
  tcp::resolver resolver(io);
  beast::tcp_stream stream(io);
  bool connected = false;
  beast::flat_buffer buffer;
  std::vector<std::string> acked;
  for (long i = lane; i < static_cast<long>(bodies.size()); i += options.connections) {
    beast::error_code ec;
    if (!connected) {
      auto endpoints = resolver.resolve(options.host, options.port, ec);
      if (!ec && !options.bind.empty()) {
        stream.socket().open(tcp::v4(), ec);
        if (!ec) stream.socket().bind(tcp::endpoint(asio::ip::make_address(options.bind, ec), 0), ec);
      }
      if (!ec) stream.connect(endpoints, ec);
      if (ec) {
        outcome.failed += (static_cast<long>(bodies.size()) - i + options.connections - 1) / options.connections;
        break;
      }
      connected = true;
      buffer.clear();
    }
    // The request as TarvoTool sends it: no content type, the Base64 text as the body.
    http::request<http::string_body> request{http::verb::post, kReportPath, 11};
    request.set(http::field::host, options.host);
    request.set(http::field::user_agent, "User-Agent");
    request.body() = bodies[static_cast<size_t>(i)];
    request.prepare_payload();
    http::response<http::string_body> response;
    http::write(stream, request, ec);
    if (!ec) http::read(stream, buffer, response, ec);
    if (ec) {
      ++outcome.failed;
      beast::error_code ignored;
      stream.socket().close(ignored);
      connected = false;
      continue;
    }
    if (response.result() == http::status::ok) {
      ++outcome.acknowledged;
      acked.push_back(Uuid(options.prefix, i));
    } else if (response.result() == http::status::service_unavailable) {
      ++outcome.unavailable;
    } else {
      ++outcome.otherStatus;
    }
    if (!response.keep_alive()) {
      beast::error_code ignored;
      stream.socket().close(ignored);
      connected = false;
    }
  }
  std::lock_guard<std::mutex> lock(outcome.ackedMutex);
  outcome.acked.insert(outcome.acked.end(), acked.begin(), acked.end());
}

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host") options.host = value;
    else if (name == "--port") options.port = value;
    else if (name == "--count") options.count = std::atol(value);
    else if (name == "--connections") options.connections = std::atol(value);
    else if (name == "--prefix") options.prefix = value;
    else if (name == "--acked") options.ackedFile = value;
    else if (name == "--bind") options.bind = value;
    else if (name == "--versions") options.versions = std::atol(value);
    else return false;
  }
  return argc % 2 == 1 && !options.port.empty() && options.count > 0 && options.connections > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: report_load --port P [--host H] --count N --connections K --prefix TEXT "
                         "[--acked FILE] [--bind ADDRESS] [--versions V]\n");
    return 2;
  }
  RegisterReportSchema();
  BuildBase64Alphabet();
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const std::vector<Event> events = AllEvents();
  std::vector<std::string> bodies;
  bodies.reserve(static_cast<size_t>(options.count));
  for (long i = 0; i < options.count; ++i) {
    const Event& event = events[static_cast<size_t>(i) % events.size()];
    const int32_t subPlatform = kSubPlatforms[i % (sizeof kSubPlatforms / sizeof kSubPlatforms[0])];
    std::string report = BuildReport(event.key, event.error, Uuid(options.prefix, i).c_str(), subPlatform, now);
    if (options.versions > 0) {
      TarvoProto::RequestDataReport message;
      message.ParseFromString(report);
      const long v = i % options.versions;
      message.mutable_userinfo()->set_version("1." + std::to_string(v / 1000) + "." + std::to_string(v % 1000));
      report = message.SerializeAsString();
    }
    bodies.push_back(SealReportBody(report));
  }

  Outcome outcome;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> lanes;
  for (long lane = 0; lane < options.connections; ++lane) {
    lanes.emplace_back([&, lane] { RunLane(options, bodies, lane, outcome); });
  }
  for (std::thread& lane : lanes) lane.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!options.ackedFile.empty()) {
    std::ofstream out(options.ackedFile);
    for (const std::string& uuid : outcome.acked) out << uuid << '\n';
  }
  std::printf("{\"sent\": %ld, \"acknowledged\": %ld, \"unavailable\": %ld, \"other_status\": %ld, \"failed\": %ld, "
              "\"seconds\": %.3f, \"reports_per_second\": %.0f}\n",
              options.count, outcome.acknowledged.load(), outcome.unavailable.load(), outcome.otherStatus.load(),
              outcome.failed.load(), seconds, static_cast<double>(outcome.acknowledged.load()) / seconds);
  return 0;
}
