#include "collector/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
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
#include "collector/connection_table.h"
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

// A connection has this long to begin a request (from the moment it waits for one, also between
// the requests of a keep-alive connection), a request this long from its first byte to its last,
// and an answer this long to be written.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(10);
// Once stopping, a request that has begun to arrive gets this long to arrive whole.
constexpr auto kDrainTimeout = std::chrono::seconds(2);
// The most bytes one read takes in; the read buffer of a connection waiting for a request holds
// only a few hundred.
constexpr size_t kMaxReadBytes = 16 * 1024;
constexpr size_t kHeaderLimit = 16 * 1024;

class Session;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A request body read into a string that grows with what arrives. http::string_body reserves the
// length that the header claims before a byte of the body is there, which lets a client that
// never sends the body hold that much memory.
struct GrowingBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      size_t taken = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer buffer(*it);
        body_.append(static_cast<const char*>(buffer.data()), buffer.size());
        taken += buffer.size();
      }
      ec = {};
      return taken;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The address a connection counts against: an IPv4 client reached over an IPv6 socket is the
// IPv4 address.
std::string AddressKey(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

struct ServerState {
  ServerState(CommitQueue& q, ReportStore& r, const ServerOptions& options)
      : queue(q), reader(r), table(options.maxConnections, options.perAddress) {}
  asio::io_context io;
  CommitQueue& queue;
  ReportStore& reader;  // used only on dashboardPool's one thread, which serialises it
  asio::thread_pool dashboardPool{1};
  SharedReading figures{kFiguresIntervalSeconds * 1000};
  std::array<std::atomic<int64_t>, kRejectionCount> rejected{};
  std::atomic<bool> draining{false};
  std::mutex tableMutex;  // guards table and sessions
  ConnectionTable table;
  std::unordered_map<ConnectionTable::Id, std::weak_ptr<Session>> sessions;

  std::array<int64_t, kRejectionCount> RejectedCounts() const {
    std::array<int64_t, kRejectionCount> counts{};
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = rejected[i].load();
    return counts;
  }
  bool Reading(ConnectionTable::Id id) {
    std::lock_guard<std::mutex> lock(tableMutex);
    return table.Reading(id, SteadyMs());
  }
  bool Busy(ConnectionTable::Id id) {
    std::lock_guard<std::mutex> lock(tableMutex);
    return table.Busy(id);
  }
};

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ServerState& state, ConnectionTable::Id id, Serves serves)
      : stream_(std::move(socket)), state_(state), id_(id), serves_(serves) {}

  ~Session() {
    std::lock_guard<std::mutex> lock(state_.tableMutex);
    state_.table.Remove(id_);
    state_.sessions.erase(id_);
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->WaitForRequest(); });
  }

  // Closes the connection to make room; it is already out of the table. Any thread.
  void Evict() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  // Stopping: an idle connection is closed now, one in the middle of a request after it.
  void Drain() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->OnDrain(); });
  }

 private:
  void WaitForRequest() {
    if (state_.draining && buffer_.size() == 0) return Close();
    if (!state_.Reading(id_)) return Close();
    busy_ = false;
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(kHeaderLimit);
    requestBegun_ = false;
    stream_.expires_after(state_.draining ? std::chrono::seconds(kDrainTimeout) : std::chrono::seconds(kRequestTimeout));
    if (buffer_.size() > 0) {  // the next request came with the last one
      BeginRequest();
      return Parse();
    }
    buffer_.shrink_to_fit();  // a connection waiting for a request holds no large buffer
    ReadSome();
  }

  // The request's first byte is here: from now it has kRequestTimeout to arrive whole.
  void BeginRequest() {
    requestBegun_ = true;
    if (!state_.draining) stream_.expires_after(kRequestTimeout);
  }

  void ReadSome() {
    stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kMaxReadBytes)),
                            beast::bind_front_handler(&Session::OnBytes, shared_from_this()));
  }

  void OnBytes(beast::error_code ec, std::size_t bytes) {
    // The peer left, the time ran out, or the connection was closed to make room or on stopping.
    if (ec) return Close();
    buffer_.commit(bytes);
    if (!state_.Reading(id_)) return Close();  // evicted as the bytes arrived
    if (!requestBegun_) BeginRequest();
    Parse();
  }

  // Feeds the parser what has arrived, and reads on until the request is whole or cannot be read.
  void Parse() {
    beast::error_code ec;
    while (buffer_.size() > 0 && !parser_->is_done()) {
      const size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
    }
    if (ec) {
      HttpRequest request;
      request.failure = ec == http::error::body_limit ? HttpRequest::Failure::TooLarge : HttpRequest::Failure::BadHttp;
      return OnRequest(std::move(request));
    }
    if (!parser_->is_done()) return ReadSome();
    HttpRequest request;
    auto& message = parser_->get();
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.body = std::move(message.body());
    OnRequest(std::move(request));
  }

  void OnRequest(HttpRequest request) {
    if (!state_.Busy(id_)) return Close();  // evicted as the request became whole
    busy_ = true;
    keepAlive_ = request.failure == HttpRequest::Failure::None && parser_->get().keep_alive();
    parser_.reset();
    Routed routed = Route(request, serves_);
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
      state.figures.Finish(started, ReadFigures(state.reader, Now()));
    });
  }

  void OnDrain() {
    if (busy_) return;  // a request is being answered; the answer closes the connection
    if (!requestBegun_) return Close();
    stream_.expires_after(kDrainTimeout);
  }

  void Respond(HttpResponse answer) {
    if (answer.refused != Rejection::None) state_.rejected[static_cast<size_t>(answer.refused)].fetch_add(1);
    const bool keepAlive = !answer.close && !state_.draining && keepAlive_;
    response_ = {};
    response_.version(11);
    response_.result(static_cast<http::status>(answer.status));
    response_.set(http::field::server, "tarvo-collector");
    response_.set(http::field::content_type, answer.contentType);
    if (!answer.allow.empty()) response_.set(http::field::allow, answer.allow);
    response_.keep_alive(keepAlive);
    response_.body() = std::move(answer.body);
    response_.prepare_payload();
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
      self->response_ = {};
      if (ec || !keepAlive) return self->Close();
      self->WaitForRequest();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  ServerState& state_;
  const ConnectionTable::Id id_;
  const Serves serves_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<GrowingBody>> parser_;
  http::response<http::string_body> response_;
  bool requestBegun_ = false;  // a byte of the current request has arrived
  bool busy_ = false;          // the request is whole and being answered
  bool keepAlive_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(ServerState& state, Serves serves)
      : state_(state), serves_(serves), acceptor_(asio::make_strand(state.io)), retry_(state.io) {}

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
  // Every listener tells every session; a session drains as often as it is told.
  void Stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
      std::vector<std::shared_ptr<Session>> sessions;
      {
        std::lock_guard<std::mutex> lock(self->state_.tableMutex);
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
    Admit(std::move(socket));
    Accept();
  }

  // Takes the connection into the table, closing another to make room where the table says so
  // (collector/connection_table.h), or turns it away.
  void Admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    std::shared_ptr<Session> session, evicted;
    if (!ec) {
      std::lock_guard<std::mutex> lock(state_.tableMutex);
      const ConnectionTable::Admission admission = state_.table.Admit(AddressKey(remote.address()), SteadyMs());
      if (admission.evicted != 0) {
        const auto found = state_.sessions.find(admission.evicted);
        if (found != state_.sessions.end()) {
          evicted = found->second.lock();
          state_.sessions.erase(found);
        }
      }
      if (admission.id != 0) {
        session = std::make_shared<Session>(std::move(socket), state_, admission.id, serves_);
        state_.sessions.emplace(admission.id, session);
      }
    }
    if (evicted) evicted->Evict();
    if (session) {
      session->Start();
    } else {
      beast::error_code ignored;
      socket.close(ignored);
    }
  }

  ServerState& state_;
  const Serves serves_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
};

bool WritePortFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << text;
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Opens a listener on host:port and starts taking connections; null with a log line when it cannot.
std::shared_ptr<Listener> Listen(ServerState& state, Serves serves, const std::string& host, uint16_t port) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    std::fprintf(stderr, "tarvo-collector: not an address: %s\n", host.c_str());
    return nullptr;
  }
  auto listener = std::make_shared<Listener>(state, serves);
  std::string error;
  if (!listener->Open(tcp::endpoint(address, port), error)) {
    std::fprintf(stderr, "tarvo-collector: cannot listen on %s:%u: %s\n", host.c_str(), port, error.c_str());
    return nullptr;
  }
  listener->Accept();
  return listener;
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

bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  char* end = nullptr;
  const long number = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || number < 0 || number > 65535) return false;
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  if (ec) return false;
  port = static_cast<uint16_t>(number);
  return true;
}

int RunServer(const ServerOptions& options, CommitQueue& queue, ReportStore& reader) {
  ServerState state(queue, reader, options);
  const bool apart = !options.dashboardHost.empty();
  std::vector<std::shared_ptr<Listener>> listeners;
  listeners.push_back(Listen(state, apart ? Serves::Reports : Serves::Everything, options.host, options.port));
  if (apart) listeners.push_back(Listen(state, Serves::Dashboard, options.dashboardHost, options.dashboardPort));
  for (const auto& listener : listeners) {
    if (!listener) return 1;
  }
  // The answers of one transaction go to the io threads in one piece.
  queue.SetDelivery([&state](std::vector<CommitQueue::Done>&& dones, bool committed) {
    asio::post(state.io, [dones = std::move(dones), committed]() mutable {
      for (CommitQueue::Done& done : dones) done(committed);
    });
  });

  asio::signal_set signals(state.io, SIGTERM, SIGINT);
  signals.async_wait([&state, listeners](beast::error_code signalError, int) {
    if (signalError) return;
    std::fprintf(stderr, "tarvo-collector: stopping; answering the requests in flight\n");
    state.draining = true;
    for (const auto& listener : listeners) listener->Stop();
  });

  const uint16_t port = listeners[0]->Port();
  std::string portText = std::to_string(port) + "\n";
  if (apart) portText += std::to_string(listeners[1]->Port()) + "\n";
  if (!options.portFile.empty() && !WritePortFile(options.portFile, portText)) {
    std::fprintf(stderr, "tarvo-collector: cannot write %s\n", options.portFile.c_str());
    return 1;
  }
  std::printf("tarvo-collector: listening on %s:%u\n", options.host.c_str(), port);
  if (apart) {
    std::printf("tarvo-collector: the dashboard on %s:%u only; the report address answers only %s\n",
                options.dashboardHost.c_str(), listeners[1]->Port(), kReportPath);
  }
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
