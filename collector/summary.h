// The dashboard's figures: built from the rows that the database groups and counts, for the last
// kDashboardDays days. Pure logic, shared by the HTML page and the JSON summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "collector/report_intake.h"
#include "datareport/usage_events.h"

constexpr int kDashboardDays = 30;
// The figures are read from the database at most once in this many seconds, whatever the number of
// readers; every request in between is answered from the last reading.
constexpr int kFiguresIntervalSeconds = 5;
// Days are counted in China Standard Time (UTC+8, no daylight saving), where TarvoTool's users are.
constexpr int64_t kDayOffsetSeconds = 8 * 3600;
// The page and the JSON list at most this many product versions and Windows versions, the most
// frequent ones; the rest are added up in one "other" row, so that no answer grows with what
// clients send.
constexpr size_t kMaxListedRows = 20;
// The label of that row.
extern const char kOtherLabel[];

// The day (days since 1970-01-01 in China Standard Time) of a time in seconds since 1970 UTC.
int64_t DayNumber(int64_t seconds);
// The first second (UTC) of a day.
int64_t DayStart(int64_t day);
// "YYYY-MM-DD" of a day.
std::string DayDate(int64_t day);

// Reports of one day with one event, error text and product version, and how many there were.
struct EventCountRow {
  int64_t day = 0;
  uint32_t event = 0;
  std::string errorText;
  std::string version;
  int64_t count = 0;
};

struct SubPlatformRow {
  int32_t subPlatform = 0;
  int64_t installations = 0;
  bool other = false;  // the sum of the sub-platforms beyond the listed ones
};

// What the database answers for the period.
struct SummaryRows {
  std::vector<EventCountRow> events;
  int64_t installations = 0;  // distinct installation uuids
  std::vector<SubPlatformRow> subPlatforms;  // installations by their latest sub-platform
};

struct DayFigures {
  int64_t day = 0;
  int64_t opened = 0, quit = 0, succeeded = 0, failed = 0;
};

struct VersionFigures {
  std::string version;
  int64_t succeeded = 0, failed = 0;
  bool other = false;  // the sum of the versions beyond the listed ones
  int64_t activations() const { return succeeded + failed; }
};

struct Summary {
  int64_t firstDay = 0, lastDay = 0;
  std::vector<DayFigures> days;  // kDashboardDays of them, oldest first, empty days included
  int64_t opened = 0, quit = 0, succeeded = 0, failed = 0;
  std::array<int64_t, kFailureCauseCount> failuresByCause{};  // in the order of kFailureCauses
  int64_t installations = 0;
  std::vector<SubPlatformRow> subPlatforms;  // most installations first, then "other"
  std::vector<VersionFigures> versions;      // most activations first, then "other"
  std::array<int64_t, kRejectionCount> rejected{};  // refused by this collector since it started, when shown
  int64_t computedAt = 0;   // when the figures were read (seconds since 1970 UTC)
  int64_t ageSeconds = 0;   // how old they are when shown

  int64_t activations() const { return succeeded + failed; }
  // Successes among activations, 0 to 1; -1 when there was no activation.
  double successRate() const;
};

// The first second of the period that ends with the day of now.
int64_t PeriodStart(int64_t now);

// The figures of the rows for the period that ends with the day of now; rejected, computedAt and
// ageSeconds are left for the reader and the answer to fill in.
Summary BuildSummary(const SummaryRows& rows, int64_t now);

// The Windows release of a SubPlatform value, in Chinese and English: "Windows 10 64位" and
// "Windows 10 64-bit"; values that are no Windows release give "未知" / "unknown (N)".
std::string SubPlatformChinese(int32_t subPlatform);
std::string SubPlatformEnglish(int32_t subPlatform);
