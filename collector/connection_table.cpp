#include "collector/connection_table.h"

#include <algorithm>

ConnectionTable::ConnectionTable(size_t maxConnections, size_t perAddress)
    : maxConnections_(std::max<size_t>(1, maxConnections)), perAddress_(std::max<size_t>(1, perAddress)) {}

ConnectionTable::Id ConnectionTable::OldestReading(const std::set<Progress>& reading) const {
  return reading.empty() ? 0 : reading.begin()->second;
}

void ConnectionTable::Unread(Id id, const Connection& connection) {
  if (connection.busy) return;
  reading_.erase({connection.progressMs, id});
  addresses_[connection.address].reading.erase({connection.progressMs, id});
}

void ConnectionTable::Unlist(Id id, const Connection& connection) {
  Unread(id, connection);
  auto address = addresses_.find(connection.address);
  if (--address->second.count == 0) addresses_.erase(address);
}

ConnectionTable::Admission ConnectionTable::Admit(const std::string& address, int64_t nowMs) {
  Admission admission;
  const auto known = addresses_.find(address);
  const bool addressFull = known != addresses_.end() && known->second.count >= perAddress_;
  const bool tableFull = connections_.size() >= maxConnections_;
  if (addressFull) {
    admission.evicted = OldestReading(known->second.reading);
  } else if (tableFull) {
    admission.evicted = OldestReading(reading_);
  }
  if (addressFull || tableFull) {
    if (admission.evicted == 0) return admission;  // every candidate is busy
    Remove(admission.evicted);
  }

  admission.id = nextId_++;
  connections_.emplace(admission.id, Connection{address, false, nowMs});
  Address& entry = addresses_[address];
  ++entry.count;
  entry.reading.insert({nowMs, admission.id});
  reading_.insert({nowMs, admission.id});
  return admission;
}

bool ConnectionTable::Reading(Id id, int64_t nowMs) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return false;
  Connection& connection = found->second;
  Unread(id, connection);
  connection.busy = false;
  connection.progressMs = nowMs;
  reading_.insert({nowMs, id});
  addresses_[connection.address].reading.insert({nowMs, id});
  return true;
}

bool ConnectionTable::Busy(Id id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return false;
  Connection& connection = found->second;
  Unread(id, connection);
  connection.busy = true;
  return true;
}

void ConnectionTable::Remove(Id id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Unlist(id, found->second);
  connections_.erase(found);
}

size_t ConnectionTable::CountFrom(const std::string& address) const {
  const auto found = addresses_.find(address);
  return found == addresses_.end() ? 0 : found->second.count;
}
