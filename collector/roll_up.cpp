#include "collector/roll_up.h"

#include <algorithm>
#include <iterator>

#include "collector/summary.h"

RollUp RollUpReports(const std::vector<StoredReport>& reports) {
  RollUp rollUp;
  for (const StoredReport& r : reports) {
    const int64_t day = DayNumber(r.receivedAt);
    ++rollUp.counts[DailyCountKey{day, r.event, r.errorText, r.version}];
    auto [entry, added] = rollUp.installations.try_emplace(r.uuid, InstallationSpan{day, day, r.subPlatform});
    if (!added) {
      InstallationSpan& span = entry->second;
      span.firstDay = std::min(span.firstDay, day);
      span.lastDay = std::max(span.lastDay, day);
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
      lastDay = std::max(lastDay, known->second.lastDay);
    }
    ++changes[{lastDay, span.subPlatform}];
  }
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

const char kRebuildDailyCounts[] =
    "INSERT INTO daily_counts (day, event, error_text, product_version, count) "
    "SELECT " TARVO_DAY_OF("received_at") ", event, COALESCE(error_text, ''), product_version, COUNT(*) "
    "FROM reports GROUP BY 1, 2, 3, 4";

// The latest report of an installation is the one stored last, the one with the highest id.
const char kRebuildInstallations[] =
    "INSERT INTO installations (installation_uuid, first_day, last_day, sub_platform) "
    "SELECT r.installation_uuid, " TARVO_DAY_OF("g.first_at") ", " TARVO_DAY_OF("g.last_at") ", r.sub_platform "
    "FROM (SELECT MIN(received_at) AS first_at, MAX(received_at) AS last_at, MAX(id) AS last_id FROM reports "
    "GROUP BY installation_uuid) AS g JOIN reports AS r ON r.id = g.last_id";

const char kRebuildInstallationCounts[] =
    "INSERT INTO installation_counts (last_day, sub_platform, installations) "
    "SELECT last_day, sub_platform, COUNT(*) FROM installations GROUP BY 1, 2";

#undef TARVO_DAY_OF

}  // namespace

const char kSchemaVersionQuery[] = "SELECT MAX(version) FROM schema_version";

bool SchemaUpgrade(int version, std::vector<std::string>& statements, std::string& error) {
  statements.clear();
  if (version > kSchemaVersion) {
    error = "the database has schema version " + std::to_string(version) + ", newer than this collector's " +
            std::to_string(kSchemaVersion);
    return false;
  }
  if (version < kSchemaVersion) {
    statements = {"DELETE FROM daily_counts", "DELETE FROM installations", "DELETE FROM installation_counts",
                  "DELETE FROM schema_version", kRebuildDailyCounts, kRebuildInstallations, kRebuildInstallationCounts,
                  "INSERT INTO schema_version (version) VALUES (" + std::to_string(kSchemaVersion) + ")"};
  }
  return true;
}
