// The roll-ups that the dashboard reads instead of the reports: counts per day (China Standard
// Time), event, error text and product version; one row per installation with its first and last
// day and its latest sub-platform; and the number of installations per last day and latest
// sub-platform, so that counting the installations of a period does not grow with their number.
// A store adds a batch's roll-up to its tables in the same transaction as the batch's reports, so
// that the two never disagree. Pure logic.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "collector/report_intake.h"

// The schema version that a store records once its roll-ups are built: 1 is the reports table
// alone (a database from before the roll-ups, which has no version recorded), 2 the roll-ups with
// every product version under its own name.
constexpr int kSchemaVersion = 3;

// The roll-ups count at most this many product versions of a day under their own names, unless
// set otherwise.
constexpr size_t kDefaultMaxVersionsPerDay = 200;

// A product version as releases have them: digits and dots, one to four parts ("1.1.6").
bool IsPlainVersion(const std::string& version);

// The product versions that the roll-ups count under their own names: a plain version, while its
// day has fewer than maxPerDay of them, the first to arrive; every other version of that day, and
// every version that is not plain, is counted under kOtherLabel. The reports keep the version as
// received. The roll-ups thus hold at most maxPerDay + 1 versions a day whatever clients send.
// This is the vocabulary of the clients' one free text: events and error texts must be in the
// event table, and the sub-platform is a value of the report's enumeration.
class VersionVocabulary {
 public:
  explicit VersionVocabulary(size_t maxPerDay) : maxPerDay_(maxPerDay) {}
  // The days whose versions the store must read (Learn) before these reports can be rolled up:
  // those with a plain version not known yet, that are not full. Days but the three newest are
  // forgotten first (reports are stamped with the collector's clock, so only the newest days see
  // new ones).
  std::set<int64_t> DaysToRead(const std::vector<StoredReport>& reports);
  // What the roll-ups hold for a day: every version counted under its own name.
  void Learn(int64_t day, std::set<std::string> versions);
  // The key under which a report of day with this version is counted; a new plain version takes a
  // place of its day while there is one. A day never learned counts as empty.
  const std::string& Key(int64_t day, const std::string& version);
  // After a transaction that did not commit, what was taken may not be stored: forget it all.
  void Forget() { days_.clear(); }

 private:
  const size_t maxPerDay_;
  std::map<int64_t, std::set<std::string>> days_;
};

struct DailyCountKey {
  int64_t day = 0;
  uint32_t event = 0;
  std::string errorText;  // "" for the events without one
  std::string version;
  bool operator<(const DailyCountKey& other) const {
    return std::tie(day, event, errorText, version) < std::tie(other.day, other.event, other.errorText, other.version);
  }
  bool operator==(const DailyCountKey& other) const {
    return std::tie(day, event, errorText, version) == std::tie(other.day, other.event, other.errorText, other.version);
  }
};

struct InstallationSpan {
  int64_t firstDay = 0, lastDay = 0;
  int32_t subPlatform = 0;  // of the installation's latest report
};

// Ordered maps: every store writes the rows in key order, so that two collectors on one database
// lock them in the same order and never deadlock.
struct RollUp {
  std::map<DailyCountKey, int64_t> counts;
  std::map<std::string, InstallationSpan> installations;  // by installation uuid
};

// The roll-up of reports in the order they are stored: a later report's sub-platform wins.
RollUp RollUpReports(const std::vector<StoredReport>& reports, VersionVocabulary& versions);

// Reports of one day, event, error text and version as received, how many, and the id of the first.
struct ReportGroup {
  DailyCountKey key;
  int64_t count = 0;
  int64_t firstId = 0;
};
// The query that gives those groups of every stored report, in SQL both databases answer alike.
extern const char kReportGroupsQuery[];
// daily_counts recounted from the groups of every stored report, as reports arriving in the order
// of their ids would have counted.
std::map<DailyCountKey, int64_t> RecountDailyCounts(std::vector<ReportGroup> groups, size_t maxVersionsPerDay);

// What is stored of an installation that a batch reports again.
struct StoredInstallation {
  int64_t lastDay = 0;
  int32_t subPlatform = 0;
};

// (last day, latest sub-platform) -> change in the number of installations: each installation of
// the batch leaves the count of what was stored of it (stored holds the installations that are
// already known) and joins the count of its new last day and sub-platform. No zero changes.
std::map<std::pair<int64_t, int32_t>, int64_t> InstallationCountChanges(
    const RollUp& rollUp, const std::map<std::string, StoredInstallation>& stored);

// The recorded schema version (NULL, read as 1, when none is recorded).
extern const char kSchemaVersionQuery[];

// The statements, in SQL that both databases answer alike, that bring a database of the given
// schema version up to date once its tables exist: for an older version, the roll-ups emptied,
// the installations recounted from the reports and the version recorded; none for the current
// version. The store then adds the daily counts of RecountDailyCounts, in the same transaction.
// False, with the reason in error, for a version newer than this collector knows.
bool SchemaUpgrade(int version, std::vector<std::string>& statements, std::string& error);
