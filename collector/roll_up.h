// The roll-ups that the dashboard reads instead of the reports: counts per day (China Standard
// Time), event, error text and product version; one row per installation with its first and last
// day and its latest sub-platform; and the number of installations per last day and latest
// sub-platform, so that counting the installations of a period does not grow with their number.
// A store adds a batch's roll-up to its tables in the same transaction as the batch's reports, so
// that the two never disagree. Pure logic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "collector/report_intake.h"

// The schema version that a store records once its roll-ups are built: 1 is the reports table
// alone (a database from before the roll-ups, which has no version recorded).
constexpr int kSchemaVersion = 2;

struct DailyCountKey {
  int64_t day = 0;
  uint32_t event = 0;
  std::string errorText;  // "" for the events without one
  std::string version;
  bool operator<(const DailyCountKey& other) const {
    return std::tie(day, event, errorText, version) < std::tie(other.day, other.event, other.errorText, other.version);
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
RollUp RollUpReports(const std::vector<StoredReport>& reports);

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
// schema version up to date once its tables exist: for version 1, the roll-ups recounted from the
// reports and the version recorded; none for the current version. They run in one transaction.
// False, with the reason in error, for a version newer than this collector knows.
bool SchemaUpgrade(int version, std::vector<std::string>& statements, std::string& error);
