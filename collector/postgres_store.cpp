// PostgreSQL through libpq. The collector keeps no state of its own, so several collectors can
// share one database. A connection that broke is opened again before the next batch; a batch that
// meets a broken connection is reported as not committed.
//
// The roll-ups' keys hold client text of up to a few KiB, more than a B-tree entry takes, so their
// unique indexes are on the text's MD5. Rows are written in key order (collector/roll_up.h), so
// that two collectors adding to the same rows wait for each other instead of deadlocking.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "collector/report_store.h"
#include "collector/roll_up.h"

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reports ("
    " id BIGSERIAL PRIMARY KEY,"
    " received_at BIGINT NOT NULL,"
    " event BIGINT NOT NULL,"
    " error_text TEXT,"
    " installation_uuid TEXT NOT NULL,"
    " sub_platform INTEGER NOT NULL,"
    " client_time BIGINT NOT NULL,"
    " product_version TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS reports_received_at ON reports (received_at);"
    "CREATE TABLE IF NOT EXISTS daily_counts ("
    " day BIGINT NOT NULL,"
    " event BIGINT NOT NULL,"
    " error_text TEXT NOT NULL,"
    " product_version TEXT NOT NULL,"
    " count BIGINT NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS daily_counts_key ON daily_counts (day, event, error_text, md5(product_version));"
    "CREATE TABLE IF NOT EXISTS installations ("
    " installation_uuid TEXT NOT NULL,"
    " first_day BIGINT NOT NULL,"
    " last_day BIGINT NOT NULL,"
    " sub_platform INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS installations_key ON installations (md5(installation_uuid));"
    "CREATE TABLE IF NOT EXISTS installation_counts ("
    " last_day BIGINT NOT NULL,"
    " sub_platform INTEGER NOT NULL,"
    " installations BIGINT NOT NULL,"
    " PRIMARY KEY (last_day, sub_platform));"
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);";

const char kInsertReports[] =
    "INSERT INTO reports (received_at, event, error_text, installation_uuid, sub_platform, client_time,"
    " product_version) VALUES ";
const char kAddCounts[] = "INSERT INTO daily_counts (day, event, error_text, product_version, count) VALUES ";
const char kAddCountsTail[] =
    " ON CONFLICT (day, event, error_text, md5(product_version)) DO UPDATE SET count = daily_counts.count + "
    "EXCLUDED.count";
const char kAddInstallations[] = "INSERT INTO installations (installation_uuid, first_day, last_day, sub_platform) VALUES ";
const char kAddInstallationsTail[] =
    " ON CONFLICT (md5(installation_uuid)) DO UPDATE SET first_day = LEAST(installations.first_day, "
    "EXCLUDED.first_day), last_day = GREATEST(installations.last_day, EXCLUDED.last_day), sub_platform = "
    "EXCLUDED.sub_platform";

const char kAddInstallationCounts[] = "INSERT INTO installation_counts (last_day, sub_platform, installations) VALUES ";
const char kAddInstallationCountsTail[] =
    " ON CONFLICT (last_day, sub_platform) DO UPDATE SET installations = installation_counts.installations + "
    "EXCLUDED.installations";

// The roll-ups of an installation are read and then written: collectors sharing the database take
// turns at that part of their transactions. The reports are inserted before it, in parallel.
const char kRollUpLock[] = "SELECT pg_advisory_xact_lock(73114732)";

// Collectors starting together on one database: one creates the tables or builds the roll-ups,
// the others wait for it.
const char kLock[] = "SELECT pg_advisory_lock(73114731)";
const char kUnlock[] = "SELECT pg_advisory_unlock(73114731)";

// A statement takes at most 65535 parameters.
constexpr size_t kMaxParameters = 65535;

// The parameters of a multi-row INSERT, as text (null for SQL NULL). Numbers are kept in a list
// whose elements never move, so that their texts stay where the parameters point.
class Rows {
 public:
  void Text(const std::string& text) { values_.push_back(text.c_str()); }
  void Null() { values_.push_back(nullptr); }
  void Number(int64_t value) {
    numbers_.push_back(std::to_string(value));
    values_.push_back(numbers_.back().c_str());
  }
  const std::vector<const char*>& values() const { return values_; }

 private:
  std::vector<const char*> values_;
  std::deque<std::string> numbers_;
};

// Statements sent together and answered together (libpq's pipeline mode): one round trip for all.
struct Pipeline {
  using OnRow = std::function<void(PGresult*, int)>;
  struct Statement {
    std::string sql;
    const char* const* values;  // parameters, as text; they must outlive the pipeline's run
    size_t count;
    OnRow onRow;
  };
  void Add(std::string sql, const char* const* values = nullptr, size_t count = 0, OnRow onRow = nullptr) {
    statements.push_back({std::move(sql), values, count, std::move(onRow)});
  }
  std::vector<Statement> statements;
};

class PostgresStore : public ReportStore {
 public:
  PostgresStore(std::string url, const StoreOptions& options)
      : url_(std::move(url)), options_(options), versions_(options.maxVersionsPerDay) {}
  ~PostgresStore() override { PQfinish(connection_); }

  bool Open(std::string& error) {
    return Connect(error) && Command(kLock, error) && BringUpToDate(error) && Command(kUnlock, error);
  }

  // Two round trips: the reports are inserted, the roll-ups' lock taken and what is stored of the
  // batch's installations (and of its days' versions, where needed) read in one pipeline; the
  // roll-ups are added and the transaction committed in a second one.
  bool Insert(const std::vector<StoredReport>& reports, std::string& error) override {
    if (PQstatus(connection_) != CONNECTION_OK && !Connect(error)) return false;
    if (!InsertAndRollUp(reports, error)) {
      versions_.Forget();
      return false;
    }
    return true;
  }

  int64_t DeleteReportsBefore(int64_t before, int64_t limit, std::string& error) override {
    if (PQstatus(connection_) != CONNECTION_OK && !Connect(error)) return -1;
    PGresult* result = PQexec(connection_, DeleteReportsQuery(before, limit).c_str());
    const bool ok = Check(result, error);
    const int64_t deleted = ok ? std::strtoll(PQcmdTuples(result), nullptr, 10) : -1;
    PQclear(result);
    return deleted;
  }

  bool ReadSummaryRows(int64_t firstDay, SummaryRows& rows, std::string& error) override {
    if (PQstatus(connection_) != CONNECTION_OK && !Connect(error)) return false;
    rows = SummaryRows();
    if (!Command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", error)) return false;
    bool ok = Query(DailyCountsQuery(firstDay), error, [&](PGresult* r, int i) {
      EventCountRow row;
      row.day = Int(r, i, 0);
      row.event = static_cast<uint32_t>(Int(r, i, 1));
      row.errorText = PQgetvalue(r, i, 2);
      row.version = PQgetvalue(r, i, 3);
      row.count = Int(r, i, 4);
      rows.events.push_back(row);
    });
    ok = ok && Query(SubPlatformQuery(firstDay), error, [&](PGresult* r, int i) {
      rows.subPlatforms.push_back({static_cast<int32_t>(Int(r, i, 0)), Int(r, i, 1)});
      rows.installations += rows.subPlatforms.back().installations;
    });
    std::string ignored;
    Command(ok ? "COMMIT" : "ROLLBACK", ok ? error : ignored);
    return ok;
  }

 private:
  bool InsertAndRollUp(const std::vector<StoredReport>& reports, std::string& error) {
    Rows reportRows;
    for (const StoredReport& r : reports) {
      reportRows.Number(r.receivedAt);
      reportRows.Number(r.event);
      if (r.hasErrorText) {
        reportRows.Text(r.errorText);
      } else {
        reportRows.Null();
      }
      reportRows.Text(r.uuid);
      reportRows.Number(r.subPlatform);
      reportRows.Number(r.clientTime);
      reportRows.Text(r.version);
    }
    std::set<std::string> batchUuids;
    for (const StoredReport& r : reports) batchUuids.insert(r.uuid);
    std::vector<const char*> uuids;
    for (const std::string& uuid : batchUuids) uuids.push_back(uuid.c_str());
    const std::set<int64_t> days = versions_.DaysToRead(reports);
    std::map<int64_t, std::set<std::string>> dayVersions;
    for (const int64_t day : days) dayVersions[day];
    std::map<std::string, StoredInstallation> stored;
    Pipeline first;
    first.Add("BEGIN");
    // The lookup below must use the uuid index even while the planner believes the table small:
    // a young, not yet analysed table is otherwise read whole, MD5 by MD5, for every batch.
    first.Add("SET LOCAL enable_seqscan = off");
    AddRows(first, kInsertReports, "", 7, reportRows.values());
    first.Add(kRollUpLock);
    for (size_t from = 0; from < uuids.size(); from += kMaxParameters) {
      const size_t count = std::min(kMaxParameters, uuids.size() - from);
      std::string sql =
          "SELECT installation_uuid, last_day, sub_platform FROM installations WHERE md5(installation_uuid) = "
          "ANY(ARRAY[";
      for (size_t i = 1; i <= count; ++i) sql += (i > 1 ? ",md5($" : "md5($") + std::to_string(i) + ")";
      first.Add(sql + "])", uuids.data() + from, count, [&](PGresult* r, int i) {
        const std::string uuid(PQgetvalue(r, i, 0), static_cast<size_t>(PQgetlength(r, i, 0)));
        stored[uuid] = {Int(r, i, 1), static_cast<int32_t>(Int(r, i, 2))};
      });
    }
    if (!days.empty()) {
      first.Add(DayVersionsQuery(days), nullptr, 0, [&](PGresult* r, int i) {
        dayVersions[Int(r, i, 0)].insert(std::string(PQgetvalue(r, i, 1), static_cast<size_t>(PQgetlength(r, i, 1))));
      });
    }
    if (!Run(first, error)) return false;
    for (auto& [day, versions] : dayVersions) versions_.Learn(day, std::move(versions));
    const RollUp rollUp = RollUpReports(reports, versions_);

    Rows countRows;
    AddCountRows(rollUp.counts, countRows);
    Rows installationRows;
    for (const auto& [uuid, span] : rollUp.installations) {
      installationRows.Text(uuid);
      installationRows.Number(span.firstDay);
      installationRows.Number(span.lastDay);
      installationRows.Number(span.subPlatform);
    }
    Rows installationCountRows;
    for (const auto& [key, change] : InstallationCountChanges(rollUp, stored)) {
      installationCountRows.Number(key.first);
      installationCountRows.Number(key.second);
      installationCountRows.Number(change);
    }
    Pipeline second;
    AddRows(second, kAddCounts, kAddCountsTail, 5, countRows.values());
    AddRows(second, kAddInstallations, kAddInstallationsTail, 4, installationRows.values());
    AddRows(second, kAddInstallationCounts, kAddInstallationCountsTail, 3, installationCountRows.values());
    second.Add("COMMIT");
    return Run(second, error);
  }

  static int64_t Int(PGresult* r, int row, int column) { return std::strtoll(PQgetvalue(r, row, column), nullptr, 10); }

  // The parameters of daily_counts rows for kAddCounts; they point into counts.
  static void AddCountRows(const std::map<DailyCountKey, int64_t>& counts, Rows& rows) {
    for (const auto& [key, count] : counts) {
      rows.Number(key.day);
      rows.Number(key.event);
      rows.Text(key.errorText);
      rows.Text(key.version);
      rows.Number(count);
    }
  }

  // Creates the tables, and builds the roll-ups of a database that has reports but no roll-ups
  // yet, in one transaction. Runs under the advisory lock.
  bool BringUpToDate(std::string& error) {
    if (!Command("BEGIN", error)) return false;
    int version = 1;
    std::vector<std::string> upgrade;
    bool ok = Command(kSchema, error) && Query(kSchemaVersionQuery, error, [&](PGresult* r, int i) {
                if (!PQgetisnull(r, i, 0)) version = static_cast<int>(Int(r, i, 0));
              }) && SchemaUpgrade(version, upgrade, error);
    for (const std::string& sql : upgrade) ok = ok && Command(sql.c_str(), error);
    if (ok && !upgrade.empty()) ok = RecountDailyCounts(error);
    if (!ok) {
      std::string ignored;
      Command("ROLLBACK", ignored);
      return false;
    }
    return Command("COMMIT", error);
  }

  // daily_counts from every stored report, in a transaction that the caller holds.
  bool RecountDailyCounts(std::string& error) {
    std::vector<ReportGroup> groups;
    if (!Query(kReportGroupsQuery, error, [&](PGresult* r, int i) {
          ReportGroup group;
          group.key = {Int(r, i, 0), static_cast<uint32_t>(Int(r, i, 1)), PQgetvalue(r, i, 2),
                       std::string(PQgetvalue(r, i, 3), static_cast<size_t>(PQgetlength(r, i, 3)))};
          group.count = Int(r, i, 4);
          group.firstId = Int(r, i, 5);
          groups.push_back(std::move(group));
        })) {
      return false;
    }
    Rows countRows;
    const auto counts = ::RecountDailyCounts(std::move(groups), options_.maxVersionsPerDay);
    AddCountRows(counts, countRows);
    Pipeline pipeline;
    AddRows(pipeline, kAddCounts, kAddCountsTail, 5, countRows.values());
    return Run(pipeline, error);
  }

  bool Connect(std::string& error) {
    PQfinish(connection_);
    // The URL's own settings come first; a database that does not answer fails within seconds.
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {"3", url_.c_str(), nullptr};
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection_) == CONNECTION_OK) return true;
    error = PQerrorMessage(connection_);
    return false;
  }

  bool Check(PGresult* result, std::string& error) {
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) error = PQerrorMessage(connection_);
    return ok;
  }

  bool Command(const char* sql, std::string& error) {
    PGresult* result = PQexec(connection_, sql);
    const bool ok = Check(result, error);
    PQclear(result);
    return ok;
  }

  template <typename OnRow>
  bool Query(const std::string& sql, std::string& error, OnRow onRow) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const bool ok = Check(result, error);
    if (ok) {
      for (int i = 0; i < PQntuples(result); ++i) onRow(result, i);
    }
    PQclear(result);
    return ok;
  }

  // "head (...), (...) tail" for every row of columns values, in as few statements as the parameter
  // limit allows.
  static void AddRows(Pipeline& pipeline, const char* head, const char* tail, size_t columns,
                      const std::vector<const char*>& values) {
    const size_t rowsPerStatement = kMaxParameters / columns;
    const size_t total = values.size() / columns;
    for (size_t first = 0; first < total; first += rowsPerStatement) {
      const size_t count = std::min(rowsPerStatement, total - first);
      std::string sql = head;
      for (size_t i = 0; i < count; ++i) {
        sql += i ? ",(" : "(";
        for (size_t c = 1; c <= columns; ++c) sql += "$" + std::to_string(i * columns + c) + (c < columns ? "," : ")");
      }
      pipeline.Add(sql + tail, values.data() + first * columns, count * columns);
    }
  }

  // Sends every statement of the pipeline, then reads their results. On any failure the
  // transaction is lost with the connection, which is opened again for the next batch: the server
  // rolls the transaction back, and no half-read pipeline is left behind.
  bool Run(const Pipeline& pipeline, std::string& error) {
    bool ok = PQenterPipelineMode(connection_) == 1;
    for (const Pipeline::Statement& statement : pipeline.statements) {
      ok = ok && PQsendQueryParams(connection_, statement.sql.c_str(), static_cast<int>(statement.count), nullptr,
                                   statement.values, nullptr, nullptr, 0) == 1;
    }
    ok = ok && PQpipelineSync(connection_) == 1;
    if (!ok) error = PQerrorMessage(connection_);
    for (size_t i = 0; ok && i < pipeline.statements.size(); ++i) {
      while (PGresult* result = PQgetResult(connection_)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_TUPLES_OK && pipeline.statements[i].onRow) {
          for (int row = 0; row < PQntuples(result); ++row) pipeline.statements[i].onRow(result, row);
        } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && ok) {
          error = PQresultErrorMessage(result);
          ok = false;
        }
        PQclear(result);
      }
    }
    if (ok) {
      PGresult* sync = PQgetResult(connection_);
      ok = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
      PQclear(sync);
      ok = ok && PQexitPipelineMode(connection_) == 1;
      if (!ok) error = PQerrorMessage(connection_);
    }
    if (!ok) {
      PQfinish(connection_);
      connection_ = nullptr;
    }
    return ok;
  }

  std::string url_;
  const StoreOptions options_;
  VersionVocabulary versions_;
  PGconn* connection_ = nullptr;
};

}  // namespace

std::unique_ptr<ReportStore> OpenPostgresStore(const std::string& url, const StoreOptions& options,
                                               std::string& error) {
  auto store = std::make_unique<PostgresStore>(url, options);
  if (!store->Open(error)) return nullptr;
  return store;
}
