#include "collector/commit_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>

namespace {

constexpr auto kIdleAfter = std::chrono::seconds(1);

}  // namespace

CommitQueue::CommitQueue(std::unique_ptr<ReportStore> store, size_t maxBatch)
    : store_(std::move(store)), maxBatch_(maxBatch), writer_([this] { Run(); }) {}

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
      wake_.wait(lock, ready);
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
