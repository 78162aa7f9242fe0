#include "collector/commit_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace {

constexpr auto kIdleAfter = std::chrono::seconds(1);
// Old reports are deleted this many at a time, a pause of this long after a pass that found no more.
constexpr int64_t kDeleteBatch = 1000;
constexpr auto kRetentionPause = std::chrono::minutes(10);

}  // namespace

CommitQueue::CommitQueue(std::unique_ptr<ReportStore> store, size_t maxBatch, int keepDays)
    : store_(std::move(store)), maxBatch_(maxBatch), keepDays_(keepDays), writer_([this] { Run(); }) {}

CommitQueue::~CommitQueue() { Stop(); }

void CommitQueue::SetDelivery(Delivery delivery) {
  std::lock_guard<std::mutex> lock(mutex_);
  delivery_ = std::move(delivery);
}

void CommitQueue::Submit(StoredReport report, Done done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      reports_.push_back(std::move(report));
      dones_.push_back(std::move(done));
      wake_.notify_one();
      return;
    }
  }
  done(false);
}

void CommitQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (writer_.joinable()) writer_.join();
}

void CommitQueue::Run() {
  std::vector<StoredReport> batch;
  std::vector<Done> dones;
  bool lastFailed = false;
  bool idleDue = false;  // something was committed since the store was last told it is idle
  auto retentionDue = std::chrono::steady_clock::now();
  for (;;) {
    Delivery delivery;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      delivery = delivery_;
      const auto ready = [this] { return stopping_ || !reports_.empty(); };
      // A second without reports after a commit: the store's upkeep runs while nothing waits.
      if (idleDue && !wake_.wait_for(lock, kIdleAfter, ready)) {
        idleDue = false;
        lock.unlock();
        store_->Idle();
        lock.lock();
      }
      while (!ready()) {
        if (keepDays_ <= 0) {
          wake_.wait(lock, ready);
        } else if (std::chrono::steady_clock::now() >= retentionDue) {
          lock.unlock();
          const bool more = DeleteOldReports();
          idleDue = idleDue || !more;  // the store's upkeep once the pass is through
          lock.lock();
          retentionDue = std::chrono::steady_clock::now() + (more ? std::chrono::seconds(0) : kRetentionPause);
        } else {
          wake_.wait_until(lock, retentionDue, ready);
        }
      }
      if (reports_.empty()) return;  // stopping, and everything is written
      const size_t take = std::min(maxBatch_, reports_.size());
      batch.assign(std::make_move_iterator(reports_.begin()), std::make_move_iterator(reports_.begin() + take));
      dones.assign(std::make_move_iterator(dones_.begin()), std::make_move_iterator(dones_.begin() + take));
      reports_.erase(reports_.begin(), reports_.begin() + take);
      dones_.erase(dones_.begin(), dones_.begin() + take);
    }
    std::string error;
    const bool committed = store_->Insert(batch, error);
    idleDue = idleDue || committed;
    // One line when the database starts failing and one when it works again, not one per batch.
    if (committed == lastFailed) {
      if (committed) {
        std::fprintf(stderr, "tarvo-collector: the database takes reports again\n");
      } else {
        std::fprintf(stderr, "tarvo-collector: cannot store reports: %s\n", error.c_str());
      }
      lastFailed = !committed;
    }
    if (delivery) {
      delivery(std::move(dones), committed);
    } else {
      for (Done& done : dones) done(committed);
    }
    batch.clear();
    dones.clear();
  }
}

bool CommitQueue::DeleteOldReports() {
  std::string error;
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) - int64_t{keepDays_} * 86400;
  const int64_t deleted = store_->DeleteReportsBefore(before, kDeleteBatch, error);
  if (deleted < 0) std::fprintf(stderr, "tarvo-collector: cannot delete old reports: %s\n", error.c_str());
  if (deleted > 0) deletedInPass_ += deleted;
  const bool more = deleted == kDeleteBatch;
  if (!more && deletedInPass_ > 0) {
    std::fprintf(stderr, "tarvo-collector: deleted %lld raw reports older than %d days\n",
                 static_cast<long long>(deletedInPass_), keepDays_);
    deletedInPass_ = 0;
  }
  return more;
}
