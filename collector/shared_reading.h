// One reading of the dashboard's figures shared by every request: a request is answered from the
// last reading while it is younger than the interval; otherwise it waits for the next reading, and
// only the first such request starts one. However many clients ask, and whether they stay for the
// answer or not, the database is read at most once per interval. Pure logic; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "collector/summary.h"

class ReportStore;

struct FiguresReading {
  bool ok = false;  // false: the database could not be read
  Summary summary;  // when ok; its computedAt says when
};

// Reads the figures of the period that ends with the day of now (seconds since 1970 UTC) from the
// store's roll-ups: one reading, for SharedReading::Finish.
std::shared_ptr<const FiguresReading> ReadFigures(ReportStore& store, int64_t now);

class SharedReading {
 public:
  using Answer = std::function<void(const std::shared_ptr<const FiguresReading>&)>;

  explicit SharedReading(int64_t intervalMs) : intervalMs_(intervalMs) {}

  // nowMs: a steady clock. True when the caller is to read the figures now and hand them to
  // Finish; answer is then called by Finish. Otherwise answer is called now (from the last
  // reading) or by the Finish of the reading in progress. Answers run outside the lock.
  bool Request(int64_t nowMs, Answer answer);

  // The reading that startedMs began. A failed reading answers the requests waiting for it and is
  // not kept: the next request starts a new one.
  void Finish(int64_t startedMs, std::shared_ptr<const FiguresReading> reading);

 private:
  const int64_t intervalMs_;
  std::mutex mutex_;
  std::shared_ptr<const FiguresReading> last_;
  int64_t lastStartedMs_ = 0;
  bool reading_ = false;
  std::vector<Answer> waiting_;
};
