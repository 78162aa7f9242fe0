// Where reports are kept: the table of every report as received, and the roll-ups that the
// dashboard reads (collector/roll_up.h), in SQLite (a file) or PostgreSQL (a postgresql:// URL).
// Each store object is one database connection, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collector/report_intake.h"
#include "collector/roll_up.h"
#include "collector/summary.h"

class ReportStore {
 public:
  virtual ~ReportStore() = default;
  // Stores all reports and adds them to the roll-ups, in one transaction. True once it is
  // committed; false (with the reason in error) when nothing of it was, or when the outcome of the
  // commit is not known.
  virtual bool Insert(const std::vector<StoredReport>& reports, std::string& error) = 0;
  // The dashboard's figures from the roll-ups, for the days from firstDay on, read in one read
  // transaction so that they all describe one moment.
  virtual bool ReadSummaryRows(int64_t firstDay, SummaryRows& rows, std::string& error) = 0;
  // Called by the writer when no report is waiting: a moment for upkeep that should not delay a
  // commit.
  virtual void Idle() {}
  // Deletes at most limit reports received before the time (seconds since 1970 UTC), the oldest
  // first, in a transaction of their own; the roll-ups keep counting them. The number deleted, or -1
  // with the reason in error.
  virtual int64_t DeleteReportsBefore(int64_t before, int64_t limit, std::string& error) = 0;
};

struct StoreOptions {
  size_t maxVersionsPerDay = kDefaultMaxVersionsPerDay;  // see VersionVocabulary
};

bool IsPostgresUrl(const std::string& database);

// Opens the database (a postgresql:// or postgres:// URL, otherwise a SQLite file path, created
// when missing), creates the tables that are not there and brings a database of an older schema up
// to date: its roll-ups are built once from the reports, and the schema version is recorded. Null
// with the reason in error.
std::unique_ptr<ReportStore> OpenReportStore(const std::string& database, std::string& error,
                                             const StoreOptions& options = {});
std::unique_ptr<ReportStore> OpenSqliteStore(const std::string& path, const StoreOptions& options, std::string& error);
std::unique_ptr<ReportStore> OpenPostgresStore(const std::string& url, const StoreOptions& options, std::string& error);

// The queries both databases answer alike, for the days from firstDay on: counts per day, event,
// error text and version; installations seen, by their latest sub-platform.
std::string DailyCountsQuery(int64_t firstDay);
std::string SubPlatformQuery(int64_t firstDay);
// The versions that daily_counts holds for the days, as (day, version) rows.
std::string DayVersionsQuery(const std::set<int64_t>& days);
// Deletes at most limit of the reports received before the time, the oldest first.
std::string DeleteReportsQuery(int64_t before, int64_t limit);
