#include "collector/report_store.h"

bool IsPostgresUrl(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<ReportStore> OpenReportStore(const std::string& database, std::string& error) {
  return IsPostgresUrl(database) ? OpenPostgresStore(database, error) : OpenSqliteStore(database, error);
}

std::string DailyCountsQuery(int64_t firstDay) {
  return "SELECT day, event, error_text, product_version, count FROM daily_counts WHERE day >= " +
         std::to_string(firstDay);
}

std::string SubPlatformQuery(int64_t firstDay) {
  return "SELECT sub_platform, SUM(installations) FROM installation_counts WHERE last_day >= " +
         std::to_string(firstDay) + " GROUP BY sub_platform HAVING SUM(installations) > 0";
}
