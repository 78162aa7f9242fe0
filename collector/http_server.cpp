#include "collector/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include "collector/commit_queue.h"
#include "collector/report_intake.h"
#include "collector/report_store.h"
#include "collector/routes.h"
#include "collector/shared_reading.h"
#include "collector/summary.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A client has this long to send a request's header block, from the moment the connection waits for
// it (also between the requests of a keep-alive connection), and then this long for each later step
// of the request and of the answer.
constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// Once stopping, a request that has begun to arrive gets this long to arrive whole.
constexpr auto kDrainTimeout = std::chrono::seconds(2);

class Session;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct ServerState {
  ServerState(CommitQueue& q, ReportStore& r, size_t cap) : queue(q), reader(r), maxConnections(cap) {}
  asio::io_context io;
  CommitQueue& queue;
  ReportStore& reader;  // used only on dashboardPool's one thread, which serialises it
  asio::thread_pool dashboardPool{1};
  SharedReading figures{kFiguresIntervalSeconds * 1000};
  const size_t maxConnections;
  std::array<std::atomic<int64_t>, kRejectionCount> rejected{};
  std::atomic<bool> draining{false};
  std::mutex sessionsMutex;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  std::array<int64_t, kRejectionCount> RejectedCounts() const {
    std::array<int64_t, kRejectionCount> counts{};
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = rejected[i].load();
    return counts;
  }
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ServerState& state) : stream_(std::move(socket)), state_(state) {}

  // When the connection began waiting for a header block (SteadyMs), or kBusy while a request is
  // being read, answered or closed. Read on other threads to pick a connection to close.
  static constexpr int64_t kBusy = -1;
  std::atomic<int64_t> waitingSince{kBusy};

  // Closes the connection to make room, if it is still waiting for the header block that it was
  // waiting for at since. Any thread.
  bool Evict(int64_t since) {
    if (!waitingSince.compare_exchange_strong(since, kBusy)) return false;
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
    return true;
  }

  ~Session() {
    std::lock_guard<std::mutex> lock(state_.sessionsMutex);
    state_.sessions.erase(this);
  }

  void Start() {
    {
      std::lock_guard<std::mutex> lock(state_.sessionsMutex);
      state_.sessions.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

  // Stopping: an idle connection is closed now, one in the middle of a request after it.
  void Drain() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->OnDrain(); });
  }

 private:
  void Read() {
    if (state_.draining && buffer_.size() == 0) return Close();
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(16 * 1024);
    reading_ = true;
    stream_.expires_after(state_.draining ? std::chrono::seconds(kDrainTimeout) : std::chrono::seconds(kHeaderTimeout));
    waitingSince = SteadyMs();
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, std::size_t) {
    if (waitingSince.exchange(kBusy) == kBusy && !ec) return Close();  // evicted as the header arrived
    if (ec || parser_->is_done()) return OnRead(ec, 0);
    if (!state_.draining) stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnDrain() {
    if (!reading_) return;  // a request is being answered; the answer closes the connection
    if (buffer_.size() == 0 && !parser_->got_some()) return Close();
    stream_.expires_after(kDrainTimeout);
  }

  void OnRead(beast::error_code ec, std::size_t) {
    reading_ = false;
    HttpRequest request;
    if (ec == http::error::body_limit) {
      request.failure = HttpRequest::Failure::TooLarge;
    } else if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message) {
      request.failure = HttpRequest::Failure::BadHttp;
    } else if (ec) {
      return Close();  // the peer left, timed out, or the connection was closed on stopping
    } else {
      const auto& message = parser_->get();
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      request.body = std::move(parser_->get().body());
    }
    Routed routed = Route(request);
    switch (routed.next) {
      case Routed::Next::Answer: return Respond(std::move(routed.response));
      case Routed::Next::StoreReport: return StoreReport(std::move(routed.report));
      case Routed::Next::ShowPage: return ShowFigures(true);
      case Routed::Next::ShowJson: return ShowFigures(false);
    }
  }

  void StoreReport(StoredReport report) {
    report.receivedAt = Now();
    // The io_context must not run out of work while the report waits for its commit. The outcome
    // arrives on an io thread (see RunServer), where dispatching to the session's strand runs at once.
    auto work = asio::make_work_guard(state_.io);
    state_.queue.Submit(std::move(report), [self = shared_from_this(), work](bool committed) {
      asio::dispatch(self->stream_.get_executor(), [self, committed] { self->Respond(ReportAnswer(committed)); });
    });
  }

  // Answered from the shared reading of the figures (collector/shared_reading.h). The database is
  // read on a thread of its own, so that reading never holds up reports.
  void ShowFigures(bool html) {
    auto work = asio::make_work_guard(state_.io);
    auto answer = [self = shared_from_this(), work, html](const std::shared_ptr<const FiguresReading>& reading) {
      asio::post(self->stream_.get_executor(), [self, html, reading] {
        self->Respond(FiguresAnswer(*reading, html, self->state_.RejectedCounts(), Now()));
      });
    };
    const int64_t started = SteadyMs();
    if (!state_.figures.Request(started, std::move(answer))) return;
    ServerState& state = state_;
    asio::post(state.dashboardPool, [&state, started, work] {
      auto reading = std::make_shared<FiguresReading>();
      SummaryRows rows;
      std::string error;
      const int64_t now = Now();
      reading->ok = state.reader.ReadSummaryRows(DayNumber(PeriodStart(now)), rows, error);
      if (reading->ok) {
        reading->summary = BuildSummary(rows, now, {});
        reading->summary.computedAt = now;
      }
      state.figures.Finish(started, std::move(reading));
    });
  }

  void Respond(HttpResponse answer) {
    waitingSince = kBusy;
    if (answer.refused != Rejection::None) state_.rejected[static_cast<size_t>(answer.refused)].fetch_add(1);
    const bool keepAlive = !answer.close && !state_.draining && parser_ && parser_->get().keep_alive();
    response_ = {};
    response_.version(11);
    response_.result(static_cast<http::status>(answer.status));
    response_.set(http::field::server, "tarvo-collector");
    response_.set(http::field::content_type, answer.contentType);
    if (!answer.allow.empty()) response_.set(http::field::allow, answer.allow);
    response_.keep_alive(keepAlive);
    response_.body() = std::move(answer.body);
    response_.prepare_payload();
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
      if (ec || !keepAlive) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  ServerState& state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool reading_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(ServerState& state) : state_(state), acceptor_(asio::make_strand(state.io)), retry_(state.io) {}

  bool Open(const tcp::endpoint& endpoint, std::string& error) {
    beast::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) error = ec.message();
    return !ec;
  }

  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  void Accept() {
    acceptor_.async_accept(asio::make_strand(state_.io),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

  // On the acceptor's strand, so that no connection is taken after the sessions were told to stop.
  void Stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
      std::vector<std::shared_ptr<Session>> sessions;
      {
        std::lock_guard<std::mutex> lock(self->state_.sessionsMutex);
        for (auto& entry : self->state_.sessions) {
          if (auto session = entry.second.lock()) sessions.push_back(std::move(session));
        }
      }
      for (auto& session : sessions) session->Drain();
    });
  }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open() || state_.draining) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly instead of spinning.
      retry_.expires_after(std::chrono::milliseconds(50));
      retry_.async_wait([self = shared_from_this()](beast::error_code waitError) {
        if (!waitError) self->Accept();
      });
      return;
    }
    if (MakeRoom()) {
      std::make_shared<Session>(std::move(socket), state_)->Start();
    } else {
      beast::error_code ignored;
      socket.close(ignored);
    }
    Accept();
  }

  // Below the cap there is room. At the cap, the connection that has waited longest for a header
  // block (an idle keep-alive connection, or one still sending its header) is closed to make
  // room; when every connection is in the middle of a request, the new one is turned away.
  bool MakeRoom() {
    std::vector<std::shared_ptr<Session>> candidates;
    {
      std::lock_guard<std::mutex> lock(state_.sessionsMutex);
      if (state_.sessions.size() < state_.maxConnections) return true;
      for (auto& entry : state_.sessions) {
        if (entry.first->waitingSince.load() == Session::kBusy) continue;
        if (auto session = entry.second.lock()) candidates.push_back(std::move(session));
      }
    }
    // Oldest first; one that changed state meanwhile is passed over.
    std::vector<std::pair<int64_t, Session*>> order;
    for (auto& session : candidates) order.emplace_back(session->waitingSince.load(), session.get());
    std::sort(order.begin(), order.end());
    for (auto& [since, session] : order) {
      if (since != Session::kBusy && session->Evict(since)) return true;
    }
    return false;
  }

  ServerState& state_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
};

bool WritePortFile(const std::string& path, uint16_t port) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << port << '\n';
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

size_t RaiseOpenFilesLimit(long& limit) {
  // Descriptors kept for everything but the connections: the database files or sockets of both
  // store connections, the log, the listening socket and the event loop's own.
  constexpr long kReserved = 64;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    // An unlimited hard limit still stops at the kernel's per-process cap.
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? 1 << 20 : files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  limit = static_cast<long>(files.rlim_cur);
  return static_cast<size_t>(std::max(8L, limit - kReserved));
}

int RunServer(const ServerOptions& options, CommitQueue& queue, ReportStore& reader) {
  ServerState state(queue, reader, options.maxConnections);
  beast::error_code ec;
  const auto address = asio::ip::make_address(options.host, ec);
  if (ec) {
    std::fprintf(stderr, "tarvo-collector: not an address: %s\n", options.host.c_str());
    return 1;
  }
  auto listener = std::make_shared<Listener>(state);
  std::string error;
  if (!listener->Open(tcp::endpoint(address, options.port), error)) {
    std::fprintf(stderr, "tarvo-collector: cannot listen on %s:%u: %s\n", options.host.c_str(), options.port,
                 error.c_str());
    return 1;
  }
  listener->Accept();
  // The answers of one transaction go to the io threads in one piece.
  queue.SetDelivery([&state](std::vector<CommitQueue::Done>&& dones, bool committed) {
    asio::post(state.io, [dones = std::move(dones), committed]() mutable {
      for (CommitQueue::Done& done : dones) done(committed);
    });
  });

  asio::signal_set signals(state.io, SIGTERM, SIGINT);
  signals.async_wait([&state, listener](beast::error_code signalError, int) {
    if (signalError) return;
    std::fprintf(stderr, "tarvo-collector: stopping; answering the requests in flight\n");
    state.draining = true;
    listener->Stop();
  });

  const uint16_t port = listener->Port();
  if (!options.portFile.empty() && !WritePortFile(options.portFile, port)) {
    std::fprintf(stderr, "tarvo-collector: cannot write %s\n", options.portFile.c_str());
    return 1;
  }
  std::printf("tarvo-collector: listening on %s:%u\n", options.host.c_str(), port);
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (int i = 1; i < options.threads; ++i) threads.emplace_back([&state] { state.io.run(); });
  state.io.run();
  for (std::thread& thread : threads) thread.join();
  // Every request has been answered: the reports of the 200s are committed.
  state.dashboardPool.join();
  queue.Stop();
  queue.SetDelivery(nullptr);  // it refers to this function's state
  std::fprintf(stderr, "tarvo-collector: stopped\n");
  return 0;
}
