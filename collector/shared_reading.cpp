#include "collector/shared_reading.h"

bool SharedReading::Request(int64_t nowMs, Answer answer) {
  std::shared_ptr<const FiguresReading> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_ && nowMs - lastStartedMs_ < intervalMs_) {
      fresh = last_;
    } else {
      waiting_.push_back(std::move(answer));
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
