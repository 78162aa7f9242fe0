// Which connections the collector holds, and which one gives way when another arrives. The
// collector holds at most a fixed number of connections, and one client address at most a share
// of them, so that one address cannot fill the server. A connection is either reading a request
// (waiting for one, receiving its header or its body) or busy (its report being committed, its
// figures read, its answer written). When a new connection finds its address's share or the whole
// table full, the reading connection that has made no progress for the longest (of that address,
// or of all) is closed to make room; when every candidate is busy, the new one is turned away.
// Pure logic; not thread-safe (the server guards it with a mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class ConnectionTable {
 public:
  using Id = uint64_t;  // 0 is no connection

  ConnectionTable(size_t maxConnections, size_t perAddress);

  struct Admission {
    Id id = 0;       // the new connection's, or 0 when it is turned away
    Id evicted = 0;  // a connection to close to make room for it (already out of the table), or 0
  };
  // A connection from address arrives at nowMs; it starts reading.
  Admission Admit(const std::string& address, int64_t nowMs);

  // Bytes of a request arrived, or the connection began waiting for the next request, at nowMs.
  // False when the connection is no longer in the table (evicted): it is to close.
  bool Reading(Id id, int64_t nowMs);
  // The request is whole and being answered: the connection cannot be evicted until it reads
  // again. False when it was evicted meanwhile.
  bool Busy(Id id);
  // The connection closed. Nothing happens for an id no longer in the table.
  void Remove(Id id);

  size_t size() const { return connections_.size(); }
  size_t CountFrom(const std::string& address) const;

 private:
  using Progress = std::pair<int64_t, Id>;  // (last progress, id): the oldest first
  struct Connection {
    std::string address;
    bool busy = false;
    int64_t progressMs = 0;
  };
  struct Address {
    size_t count = 0;
    std::set<Progress> reading;
  };

  Id OldestReading(const std::set<Progress>& reading) const;
  // Takes a reading connection out of those that may give way; nothing for a busy one.
  void Unread(Id id, const Connection& connection);
  void Unlist(Id id, const Connection& connection);

  const size_t maxConnections_, perAddress_;
  Id nextId_ = 1;
  std::unordered_map<Id, Connection> connections_;
  std::unordered_map<std::string, Address> addresses_;
  std::set<Progress> reading_;
};
