// Group commits: one writer thread takes every report waiting, stores them in one transaction and
// only then tells each sender the outcome. While a transaction is being written, the next batch
// gathers, so the cost of a commit is shared by all reports that arrived during the last one.
// When nothing waits, the same thread deletes raw reports older than the days to keep, in small
// transactions between which waiting reports go first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/report_intake.h"
#include "collector/report_store.h"

class CommitQueue {
 public:
  // Told true once the report is committed, false when it is not.
  using Done = std::function<void(bool committed)>;
  // Hands the Dones of one transaction over to be called; by default they are called on the
  // writer thread. A server hands them to its own threads in one piece, which wakes one thread per
  // transaction instead of one per report.
  using Delivery = std::function<void(std::vector<Done>&& dones, bool committed)>;

  // keepDays: raw reports older than that many days are deleted; 0 keeps them all.
  CommitQueue(std::unique_ptr<ReportStore> store, size_t maxBatch, int keepDays = 0);
  ~CommitQueue();  // Stop()s
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // Before the first Submit.
  void SetDelivery(Delivery delivery);
  // Any thread. After Stop the report is refused at once (done(false)).
  void Submit(StoredReport report, Done done);
  // Commits everything submitted so far, then ends the writer thread.
  void Stop();

 private:
  void Run();
  // One small transaction of deleting old reports; true when there may be more to delete.
  bool DeleteOldReports();

  std::unique_ptr<ReportStore> store_;
  const size_t maxBatch_;
  const int keepDays_;
  int64_t deletedInPass_ = 0;  // writer thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<StoredReport> reports_;
  std::vector<Done> dones_;
  Delivery delivery_;
  bool stopping_ = false;
  std::thread writer_;
};
