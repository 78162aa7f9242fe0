/*
 * Builds the roll-ups of a batch and the SQL that rebuilds them after a schema change. DaysToRead
 * names the days whose versions must go to Learn before RollUpReports, whose Key calls hand out
 * version places first come, first served. InstallationCountChanges turns the batch's
 * installations and their stored rows into count deltas. For an upgrade, SchemaUpgrade's
 * statements rebuild the installations, and RecountDailyCounts replays the groups of
 * kReportGroupsQuery in id order through a fresh vocabulary.
 */
#include "collector/roll_up.h"

#include <algorithm>
#include <iterator>

#include "collector/summary.h"

bool IsPlainVersion(const std::string& version) {
  // At most three dots are accepted, each only after a digit, and the string must end on a digit,
  // so "", ".1", "1." and "1.2.3.4.5" all fail.
  int parts = 1;
  bool digit = false;  // the current part has a digit
  for (const char c : version) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && digit && parts < 4) {
      ++parts;
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

std::set<int64_t> VersionVocabulary::DaysToRead(const std::vector<StoredReport>& reports) {
  while (days_.size() > 3) days_.erase(days_.begin());
  std::set<int64_t> days;
  for (const StoredReport& r : reports) {
    if (!IsPlainVersion(r.version)) continue;
    const int64_t day = DayNumber(r.receivedAt);
    const auto known = days_.find(day);
    // A day not yet learned is always read; a learned day is read again only for a new version
    // that could still get a place.
    if (known == days_.end() || (known->second.size() < maxPerDay_ && known->second.count(r.version) == 0)) {
      days.insert(day);
    }
  }
  return days;
}

void VersionVocabulary::Learn(int64_t day, std::set<std::string> versions) {
  versions.erase(kOtherLabel);
  days_[day] = std::move(versions);
}

const std::string& VersionVocabulary::Key(int64_t day, const std::string& version) {
  // This string is static, and known versions are returned from the set's own nodes, so the
  // references stay valid until that day is evicted, relearned or forgotten.
  static const std::string other = kOtherLabel;
  if (!IsPlainVersion(version)) return other;
  std::set<std::string>& known = days_[day];
  const auto found = known.find(version);
  if (found != known.end()) return *found;
  // With maxPerDay 2 and 1.0 and 1.1 already known, 1.1 keeps its name and 1.2 goes under the
  // other label.
  if (known.size() >= maxPerDay_) return other;
  return *known.insert(version).first;
}

RollUp RollUpReports(const std::vector<StoredReport>& reports, VersionVocabulary& versions) {
  RollUp rollUp;
  for (const StoredReport& r : reports) {
    const int64_t day = DayNumber(r.receivedAt);
    ++rollUp.counts[DailyCountKey{day, r.event, r.errorText, versions.Key(day, r.version)}];
    auto [entry, added] = rollUp.installations.try_emplace(r.uuid, InstallationSpan{day, day, r.subPlatform});
    if (!added) {
      InstallationSpan& span = entry->second;
      span.firstDay = std::min(span.firstDay, day);
      span.lastDay = std::max(span.lastDay, day);
      // The sub-platform follows the order of the vector, not the days: the last report of the
      // batch wins.
      span.subPlatform = r.subPlatform;
    }
  }
  return rollUp;
}

std::map<std::pair<int64_t, int32_t>, int64_t> InstallationCountChanges(
    const RollUp& rollUp, const std::map<std::string, StoredInstallation>& stored) {
  std::map<std::pair<int64_t, int32_t>, int64_t> changes;
  for (const auto& [uuid, span] : rollUp.installations) {
    int64_t lastDay = span.lastDay;
    const auto known = stored.find(uuid);
    if (known != stored.end()) {
      --changes[{known->second.lastDay, known->second.subPlatform}];
      // With a stored last day of 10 on sub-platform 1 and a batch last day of 12 on sub-platform
      // 2, {10,1} gets -1 and {12,2} gets +1. The stored last day is never moved back, but the
      // batch's sub-platform is always taken.
      lastDay = std::max(lastDay, known->second.lastDay);
    }
    ++changes[{lastDay, span.subPlatform}];
  }
  // An installation reported again with the same last day and sub-platform nets to zero, and such
  // entries are dropped here.
  for (auto change = changes.begin(); change != changes.end();) {
    change = change->second == 0 ? changes.erase(change) : std::next(change);
  }
  return changes;
}

// Integer division of integers in both databases: the day number in China Standard Time (the
// collector's clock gives no time before 1970, where it would round the other way).
#define TARVO_DAY_OF(column) "(" column " + 28800) / 86400"
static_assert(kDayOffsetSeconds == 28800, "the day number in SQL");

namespace {

// The latest report of an installation is the one stored last, the one with the highest id.
const char kRebuildInstallations[] =
    "INSERT INTO installations (installation_uuid, first_day, last_day, sub_platform) "
    "SELECT r.installation_uuid, " TARVO_DAY_OF("g.first_at") ", " TARVO_DAY_OF("g.last_at") ", r.sub_platform "
    "FROM (SELECT MIN(received_at) AS first_at, MAX(received_at) AS last_at, MAX(id) AS last_id FROM reports "
    "GROUP BY installation_uuid) AS g JOIN reports AS r ON r.id = g.last_id";

const char kRebuildInstallationCounts[] =
    "INSERT INTO installation_counts (last_day, sub_platform, installations) "
    "SELECT last_day, sub_platform, COUNT(*) FROM installations GROUP BY 1, 2";

}  // namespace

// COALESCE maps a missing error text to the empty string that DailyCountKey uses; versions are
// grouped as received, before any vocabulary is applied.
const char kReportGroupsQuery[] =
    "SELECT " TARVO_DAY_OF("received_at") ", event, COALESCE(error_text, ''), product_version, COUNT(*), MIN(id) "
    "FROM reports GROUP BY 1, 2, 3, 4";

#undef TARVO_DAY_OF

std::map<DailyCountKey, int64_t> RecountDailyCounts(std::vector<ReportGroup> groups, size_t maxVersionsPerDay) {
  // A version arrived on a day with the first report of it on that day, whatever its event.
  std::map<std::pair<int64_t, std::string>, int64_t> firstOfVersion;
  for (const ReportGroup& group : groups) {
    auto [entry, added] = firstOfVersion.try_emplace({group.key.day, group.key.version}, group.firstId);
    if (!added) entry->second = std::min(entry->second, group.firstId);
  }
  std::vector<std::pair<int64_t, std::pair<int64_t, std::string>>> arrivals;  // (first id, (day, version))
  for (auto& [dayVersion, firstId] : firstOfVersion) arrivals.push_back({firstId, dayVersion});
  // Sorting by first id replays the order of arrival: with a limit of 1, versions 1.0 (first id 7)
  // and 1.1 (first id 3) on one day give 1.1 its own name and put 1.0 under the other label.
  std::sort(arrivals.begin(), arrivals.end());
  VersionVocabulary vocabulary(maxVersionsPerDay);
  std::map<std::pair<int64_t, std::string>, std::string> keys;
  for (const auto& [firstId, dayVersion] : arrivals) {
    keys[dayVersion] = vocabulary.Key(dayVersion.first, dayVersion.second);
  }
  std::map<DailyCountKey, int64_t> counts;
  for (ReportGroup& group : groups) {
    DailyCountKey key = std::move(group.key);
    key.version = keys[{key.day, key.version}];
    counts[key] += group.count;
  }
  return counts;
}

const char kSchemaVersionQuery[] = "SELECT MAX(version) FROM schema_version";

bool SchemaUpgrade(int version, std::vector<std::string>& statements, std::string& error) {
  // Cleared first, so the list is empty on error and for the current version.
  statements.clear();
  if (version > kSchemaVersion) {
    error = "the database has schema version " + std::to_string(version) + ", newer than this collector's " +
            std::to_string(kSchemaVersion);
    return false;
  }
  if (version < kSchemaVersion) {
    // The order matters: the roll-ups are emptied before the rebuilds, and installation_counts is
    // built from the rebuilt installations.
    statements = {"DELETE FROM daily_counts", "DELETE FROM installations", "DELETE FROM installation_counts",
                  "DELETE FROM schema_version", kRebuildInstallations, kRebuildInstallationCounts,
                  "INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion) + ")"};
  }
  return true;
}
