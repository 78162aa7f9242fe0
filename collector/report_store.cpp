/*
 * Picks the store backend from the database string and builds the SQL text that both backends run
 * unchanged. Every value spliced into a query is an integer printed by std::to_string.
 */
#include "collector/report_store.h"

bool IsPostgresUrl(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<ReportStore> OpenReportStore(const std::string& database, std::string& error,
                                             const StoreOptions& options) {
  return IsPostgresUrl(database) ? OpenPostgresStore(database, options, error)
                                 : OpenSqliteStore(database, options, error);
}

std::string DailyCountsQuery(int64_t firstDay) {
  return "SELECT day, event, error_text, product_version, count FROM daily_counts WHERE day >= " +
         std::to_string(firstDay);
}

std::string SubPlatformQuery(int64_t firstDay) {
  return "SELECT sub_platform, SUM(installations) FROM installation_counts WHERE last_day >= " +
         std::to_string(firstDay) + " GROUP BY sub_platform HAVING SUM(installations) > 0";
}

std::string DayVersionsQuery(const std::set<int64_t>& days) {
  std::string list;
  // The days are joined with commas in ascending order, because std::set is sorted.
  for (const int64_t day : days) list += (list.empty() ? "" : ",") + std::to_string(day);
  return "SELECT DISTINCT day, product_version FROM daily_counts WHERE day IN (" + list + ")";
}

std::string DeleteReportsQuery(int64_t before, int64_t limit) {
  // The limit sits in a subquery of ids because a LIMIT on DELETE itself is not SQL that both
  // databases accept.
  return "DELETE FROM reports WHERE id IN (SELECT id FROM reports WHERE received_at < " + std::to_string(before) +
         " ORDER BY received_at LIMIT " + std::to_string(limit) + ")";
}
