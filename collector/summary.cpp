/*
 * Handles day arithmetic at a fixed offset from UTC, the date text of a day, and the building of a
 * Summary from counted rows. The rows are spread over a fixed run of days and added up by day, by
 * event, by version and by failure cause. The version list and the sub-platform list are then
 * ordered and capped, with one "other" row each. Sub-platform names come from WindowsReleaseOf and
 * IsOtherWindows.
 */
#include "collector/summary.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "datareport/report_schema.h"

int64_t DayNumber(int64_t seconds) {
  const int64_t local = seconds + kDayOffsetSeconds;
  // C++ division truncates toward zero, so the negative branch rounds down instead. For example,
  // local -1 and local -86400 both give day -1, and local -86401 gives day -2.
  return local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
}

// The inverse of DayNumber at the start of a day: DayStart(1) = 86400 - 28800 = 57600, and
// DayNumber(57600) is 1.
int64_t DayStart(int64_t day) { return day * 86400 - kDayOffsetSeconds; }

std::string DayDate(int64_t day) {
  // Civil date of a day number (the proleptic Gregorian calendar; days since 1970-01-01).
  const int64_t z = day + 719468;
  // Floor division for negative z, so that dayOfEra stays in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t dayOfMonth = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // The count of months starts in March, so January and February (month <= 2) belong to the
  // following year.
  const int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[64];  // room for any three 64-bit numbers
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(dayOfMonth));
  return text;
}

const char kOtherLabel[] = "其他 / other";

// With kDashboardDays 30, the period starts 29 days before today's day, so today is the 30th day.
int64_t PeriodStart(int64_t now) { return DayStart(DayNumber(now) - (kDashboardDays - 1)); }

double Summary::successRate() const {
  // -1 stands for "no activation", so a period without activations is told apart from one with no
  // successes.
  return activations() > 0 ? static_cast<double>(succeeded) / static_cast<double>(activations()) : -1.0;
}

Summary BuildSummary(const SummaryRows& rows, int64_t now) {
  Summary summary;
  summary.lastDay = DayNumber(now);
  summary.firstDay = summary.lastDay - (kDashboardDays - 1);
  for (int64_t day = summary.firstDay; day <= summary.lastDay; ++day) summary.days.push_back(DayFigures{day});
  std::map<std::string, VersionFigures> versions;
  for (const EventCountRow& row : rows.events) {
    // Rows outside the window are skipped, which keeps the index below within days.
    if (row.day < summary.firstDay || row.day > summary.lastDay) continue;
    DayFigures& day = summary.days[static_cast<size_t>(row.day - summary.firstDay)];
    // Each row in the window creates an entry for its version, even a version that has only opened
    // or quit events. Those entries are dropped below, since they have no activations.
    VersionFigures& version = versions[row.version];
    version.version = row.version;
    switch (row.event) {
      case kEventOpened:
        day.opened += row.count;
        summary.opened += row.count;
        break;
      case kEventQuitBeforeSuccess:
        day.quit += row.count;
        summary.quit += row.count;
        break;
      case kEventActivationSucceeded:
        day.succeeded += row.count;
        summary.succeeded += row.count;
        version.succeeded += row.count;
        break;
      case kEventActivationFailed: {
        day.failed += row.count;
        summary.failed += row.count;
        version.failed += row.count;
        // An error text that FailureCauseOf gives a negative cause for still counts in failed, but
        // under no cause.
        const int cause = FailureCauseOf(row.errorText);
        if (cause >= 0) summary.failuresByCause[static_cast<size_t>(cause)] += row.count;
        break;
      }
      default: break;
    }
  }
  for (auto& entry : versions) {
    if (entry.second.activations() > 0) summary.versions.push_back(entry.second);
  }
  // The most activations first; ties by text, so that the page does not reorder between refreshes.
  std::stable_sort(summary.versions.begin(), summary.versions.end(),
                   [](const VersionFigures& a, const VersionFigures& b) { return a.activations() > b.activations(); });
  // What the roll-ups count under "other" stays there; so does a text longer than any real version,
  // which comes from an old database that took any length.
  const auto listable = [](const VersionFigures& v) {
    return v.version.size() <= kMaxStoredVersionChars && v.version != kOtherLabel;
  };
  // Versions that must stay in "other" move to the end, and both groups keep their order by
  // activations.
  std::stable_partition(summary.versions.begin(), summary.versions.end(), listable);
  size_t listed = 0;
  // For example, with 25 listable versions and an "other" row from the roll-ups, listed stops at
  // 20. The remaining 5 and the stored "other" are added into one new "other" row.
  while (listed < summary.versions.size() && listed < kMaxListedRows && listable(summary.versions[listed])) {
    ++listed;
  }
  if (listed < summary.versions.size()) {
    VersionFigures other{kOtherLabel, 0, 0, true};
    for (size_t i = listed; i < summary.versions.size(); ++i) {
      other.succeeded += summary.versions[i].succeeded;
      other.failed += summary.versions[i].failed;
    }
    summary.versions.resize(listed);
    summary.versions.push_back(other);
  }
  summary.installations = rows.installations;
  summary.subPlatforms = rows.subPlatforms;
  std::stable_sort(summary.subPlatforms.begin(), summary.subPlatforms.end(),
                   [](const SubPlatformRow& a, const SubPlatformRow& b) {
                     // Equal counts are ordered by the sub-platform value, so the list does not
                     // reorder between refreshes.
                     return a.installations != b.installations ? a.installations > b.installations
                                                               : a.subPlatform < b.subPlatform;
                   });
  // For example, with 23 sub-platforms, the first 20 are kept and the last 3 are added into one
  // row flagged other, with subPlatform 0.
  if (summary.subPlatforms.size() > kMaxListedRows) {
    SubPlatformRow other{0, 0, true};
    for (size_t i = kMaxListedRows; i < summary.subPlatforms.size(); ++i) {
      other.installations += summary.subPlatforms[i].installations;
    }
    summary.subPlatforms.resize(kMaxListedRows);
    summary.subPlatforms.push_back(other);
  }
  return summary;
}

std::string SubPlatformChinese(int32_t subPlatform) {
  const char* name = nullptr;
  int bits = 0;
  if (WindowsReleaseOf(subPlatform, name, bits)) return std::string(name) + " " + std::to_string(bits) + "位";
  if (IsOtherWindows(subPlatform)) return "其他Windows";
  return "未知";
}

std::string SubPlatformEnglish(int32_t subPlatform) {
  const char* name = nullptr;
  int bits = 0;
  if (WindowsReleaseOf(subPlatform, name, bits)) return std::string(name) + " " + std::to_string(bits) + "-bit";
  if (IsOtherWindows(subPlatform)) return "other Windows";
  // A value that is no Windows release shows its number only in the English text.
  return "unknown (" + std::to_string(subPlatform) + ")";
}
