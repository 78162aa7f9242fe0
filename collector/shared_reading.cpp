/*
 * Coalesces reads of the dashboard's figures. Request answers at once from the last good reading,
 * or queues the answer and tells exactly one caller to run ReadFigures and pass the result to
 * Finish. Finish then calls every queued answer outside the lock.
 */
#include "collector/shared_reading.h"

#include <string>

#include "collector/report_store.h"

std::shared_ptr<const FiguresReading> ReadFigures(ReportStore& store, int64_t now) {
  auto reading = std::make_shared<FiguresReading>();
  SummaryRows rows;
  std::string error;
  // The first day read is the day of PeriodStart(now), so the rows cover the whole dashboard
  // window ending today.
  reading->ok = store.ReadSummaryRows(DayNumber(PeriodStart(now)), rows, error);
  if (reading->ok) {
    reading->summary = BuildSummary(rows, now);
    reading->summary.computedAt = now;
  }
  return reading;
}

bool SharedReading::Request(int64_t nowMs, Answer answer) {
  std::shared_ptr<const FiguresReading> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Age is counted from when the last good reading started, as passed to Finish, not from when
    // it ended.
    if (last_ && nowMs - lastStartedMs_ < intervalMs_) {
      fresh = last_;
    } else {
      waiting_.push_back(std::move(answer));
      // A reading is already in progress; its Finish will call this answer.
      if (reading_) return false;
      reading_ = true;
      return true;
    }
  }
  answer(fresh);
  return false;
}

void SharedReading::Finish(int64_t startedMs, std::shared_ptr<const FiguresReading> reading) {
  std::vector<Answer> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
    if (reading->ok) {
      last_ = reading;
      lastStartedMs_ = startedMs;
    }
    answers.swap(waiting_);
  }
  for (Answer& answer : answers) answer(reading);
}
