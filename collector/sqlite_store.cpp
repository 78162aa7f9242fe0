// SQLite: write-ahead log, every commit synced to disk (synchronous FULL), so that an
// acknowledged report survives a killed process and a lost machine alike. Group commits make the
// sync affordable: one transaction holds every report that arrived while the last one was written.
//
// The log is kept small: readers hold their snapshot only for the few milliseconds of reading the
// roll-ups, SQLite checkpoints every 1000 pages, and the writer resets the log to nothing at most
// once a second and whenever it runs out of work; a reset log is cut back to 4 MiB at most.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <set>

#include "collector/report_store.h"
#include "collector/roll_up.h"

namespace {

// The roll-ups are kept in their keys' order (WITHOUT ROWID): one B-tree each instead of a table and
// an index.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reports ("
    " id INTEGER PRIMARY KEY,"
    " received_at INTEGER NOT NULL,"
    " event INTEGER NOT NULL,"
    " error_text TEXT,"
    " installation_uuid TEXT NOT NULL,"
    " sub_platform INTEGER NOT NULL,"
    " client_time INTEGER NOT NULL,"
    " product_version TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS reports_received_at ON reports (received_at);"
    "CREATE TABLE IF NOT EXISTS daily_counts ("
    " day INTEGER NOT NULL,"
    " event INTEGER NOT NULL,"
    " error_text TEXT NOT NULL,"
    " product_version TEXT NOT NULL,"
    " count INTEGER NOT NULL,"
    " PRIMARY KEY (day, event, error_text, product_version)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS installations ("
    " installation_uuid TEXT PRIMARY KEY,"
    " first_day INTEGER NOT NULL,"
    " last_day INTEGER NOT NULL,"
    " sub_platform INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS installation_counts ("
    " last_day INTEGER NOT NULL,"
    " sub_platform INTEGER NOT NULL,"
    " installations INTEGER NOT NULL,"
    " PRIMARY KEY (last_day, sub_platform)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);";

// One row per report. error_text stays NULL when the report carries none, so a missing text is
// told apart from an empty one.
const char kInsert[] =
    "INSERT INTO reports (received_at, event, error_text, installation_uuid, sub_platform, client_time,"
    " product_version) VALUES (?, ?, ?, ?, ?, ?, ?)";
// Adds count to the day's row for this event, error text and version, creating the row with count
// when it is absent.
const char kAddCount[] =
    "INSERT INTO daily_counts (day, event, error_text, product_version, count) VALUES (?, ?, ?, ?, ?)"
    " ON CONFLICT (day, event, error_text, product_version) DO UPDATE SET count = count + excluded.count";
// Widens the stored span of days to include this batch's days. The sub-platform is replaced by the
// one last written.
const char kAddInstallation[] =
    "INSERT INTO installations (installation_uuid, first_day, last_day, sub_platform) VALUES (?, ?, ?, ?)"
    " ON CONFLICT (installation_uuid) DO UPDATE SET first_day = MIN(first_day, excluded.first_day),"
    " last_day = MAX(last_day, excluded.last_day), sub_platform = excluded.sub_platform";

// Gives an installation's stored last day and sub-platform before this batch changes them.
const char kFindInstallation[] = "SELECT last_day, sub_platform FROM installations WHERE installation_uuid = ?";
// Adds the change to the count of installations per last day and sub-platform, creating the row
// when it is absent.
const char kAddInstallationCount[] =
    "INSERT INTO installation_counts (last_day, sub_platform, installations) VALUES (?, ?, ?)"
    " ON CONFLICT (last_day, sub_platform) DO UPDATE SET installations = installations + excluded.installations";

// Sets the minimum time between two log resets made after commits.
constexpr auto kLogResetInterval = std::chrono::seconds(1);

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement() = default;
  // sqlite3_finalize on a null statement does nothing, so a statement that was never prepared is
  // destroyed without harm.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Prepare(sqlite3* db, const char* sql) { return sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) == SQLITE_OK; }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
  // SQLITE_STATIC makes SQLite use the string's bytes without copying them. The string must
  // therefore outlive the step, which is why Step clears the bindings afterwards.
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

class SqliteStore : public ReportStore {
 public:
  // The vocabulary is bounded by the same maxVersionsPerDay that RecountDailyCounts uses.
  explicit SqliteStore(const StoreOptions& options) : options_(options), versions_(options.maxVersionsPerDay) {}

  // The connection closes once the prepared statements, members destroyed after this, are finalized.
  ~SqliteStore() override { sqlite3_close_v2(db_); }

  bool Open(const std::string& path, std::string& error) {
    // NOMUTEX opens the connection without SQLite's own locking, so it must not be used by two
    // threads at the same time.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return Fail(error);
    }
    // A lock held by another connection is waited for up to 5 seconds before a statement fails
    // with busy.
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (!Exec("PRAGMA journal_mode=WAL", error) || !Exec("PRAGMA synchronous=FULL", error) ||
        !Exec("PRAGMA journal_size_limit=4194304", error) || !Exec("PRAGMA wal_autocheckpoint=1000", error) ||
        !BringUpToDate(error)) {
      return false;
    }
    // The statements are prepared only after BringUpToDate, because preparing fails on tables that
    // do not exist yet.
    if (!insert_.Prepare(db_, kInsert) || !addCount_.Prepare(db_, kAddCount) ||
        !addInstallation_.Prepare(db_, kAddInstallation) || !findInstallation_.Prepare(db_, kFindInstallation) ||
        !addInstallationCount_.Prepare(db_, kAddInstallationCount)) {
      return Fail(error);
    }
    return true;
  }

  bool Insert(const std::vector<StoredReport>& reports, std::string& error) override {
    // IMMEDIATE takes the write lock at the start. The transaction then cannot fail later when it
    // turns from reading into writing.
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    // LearnVersions has to run before RollUpReports, because the roll-up is shaped by what
    // versions_ knows of each day's stored versions.
    if (!InsertReports(reports, error) || !LearnVersions(reports, error) ||
        !AddRollUp(RollUpReports(reports, versions_), error) || !Exec("COMMIT", error)) {
      std::string ignored;
      Exec("ROLLBACK", ignored);
      // The roll-up that versions_ shaped was undone, so Forget is called on the vocabulary before
      // the failure is reported.
      versions_.Forget();
      return false;
    }
    // Checked only after a successful commit, so a steady stream of reports still resets the log
    // about once per kLogResetInterval.
    if (std::chrono::steady_clock::now() - lastLogReset_ >= kLogResetInterval) ResetLog();
    return true;
  }

  bool ReadSummaryRows(int64_t firstDay, SummaryRows& rows, std::string& error) override {
    // Cleared first, so rows from an earlier call never mix with these.
    rows = SummaryRows();
    // One transaction, so both queries see the same snapshot; it ends right after them, which
    // keeps the log free to be reset.
    if (!Exec("BEGIN", error)) return false;
    bool ok = Query(DailyCountsQuery(firstDay), error, [&](sqlite3_stmt* s) {
      EventCountRow row;
      row.day = sqlite3_column_int64(s, 0);
      row.event = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
      row.errorText = Text(s, 2);
      row.version = Text(s, 3);
      row.count = sqlite3_column_int64(s, 4);
      rows.events.push_back(row);
    });
    ok = ok && Query(SubPlatformQuery(firstDay), error, [&](sqlite3_stmt* s) {
      rows.subPlatforms.push_back({static_cast<int32_t>(sqlite3_column_int64(s, 0)), sqlite3_column_int64(s, 1)});
      rows.installations += rows.subPlatforms.back().installations;
    });
    std::string ignored;
    // On failure the rollback's own message is dropped, so error keeps the message of the query
    // that failed.
    Exec(ok ? "COMMIT" : "ROLLBACK", ok ? error : ignored);
    return ok;
  }

  void Idle() override { ResetLog(); }

  int64_t DeleteReportsBefore(int64_t before, int64_t limit, std::string& error) override {
    if (!Exec(DeleteReportsQuery(before, limit).c_str(), error)) return -1;
    // Gives the number of rows the delete statement removed; -1 above means the statement failed.
    return sqlite3_changes(db_);
  }

 private:
  static constexpr int kBusyTimeoutMs = 5000;

  // Creates the tables, and builds the roll-ups of a database that has reports but no roll-ups
  // yet; one transaction, so that a second collector starting on the same file waits for it.
  bool BringUpToDate(std::string& error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    // Stays 1 when the version query returns no row or a NULL value.
    int version = 1;
    std::vector<std::string> upgrade;
    bool ok = Exec(kSchema, error) && Query(kSchemaVersionQuery, error, [&](sqlite3_stmt* s) {
                if (sqlite3_column_type(s, 0) != SQLITE_NULL) version = sqlite3_column_int(s, 0);
              }) && SchemaUpgrade(version, upgrade, error);
    // Each upgrade statement runs only while every earlier step has succeeded; the first failure
    // leaves its message in error.
    for (const std::string& sql : upgrade) ok = ok && Exec(sql.c_str(), error);
    if (ok && !upgrade.empty()) ok = RecountDailyCounts(error);
    std::string ignored;
    if (!ok || !Exec("COMMIT", error)) {
      Exec("ROLLBACK", ignored);
      return false;
    }
    return true;
  }

  // daily_counts from every stored report, in a transaction that the caller holds.
  bool RecountDailyCounts(std::string& error) {
    std::vector<ReportGroup> groups;
    bool ok = Query(kReportGroupsQuery, error, [&](sqlite3_stmt* s) {
      ReportGroup group;
      group.key = {sqlite3_column_int64(s, 0), static_cast<uint32_t>(sqlite3_column_int64(s, 1)), Text(s, 2),
                   Text(s, 3)};
      group.count = sqlite3_column_int64(s, 4);
      group.firstId = sqlite3_column_int64(s, 5);
      groups.push_back(std::move(group));
    });
    Statement addCount;
    // If the query failed, error already holds its message; otherwise it was the prepare that
    // failed, and Fail fetches SQLite's message.
    if (!ok || !addCount.Prepare(db_, kAddCount)) return ok ? Fail(error) : false;
    // The free function of the same name, reached through the global scope because this member
    // hides it.
    for (const auto& [key, count] : ::RecountDailyCounts(std::move(groups), options_.maxVersionsPerDay)) {
      if (!StepCount(addCount.get(), key, count, error)) return false;
    }
    return true;
  }

  // Reads what daily_counts holds of the days whose versions the vocabulary needs.
  bool LearnVersions(const std::vector<StoredReport>& reports, std::string& error) {
    // Only days that versions_ asks for are read. When it asks for none, the query is skipped.
    const std::set<int64_t> days = versions_.DaysToRead(reports);
    if (days.empty()) return true;
    std::map<int64_t, std::set<std::string>> stored;
    // Each day asked for gets an entry, even a day that has no stored versions, so Learn is still
    // called for it with an empty set.
    for (const int64_t day : days) stored[day];
    if (!Query(DayVersionsQuery(days), error,
               [&](sqlite3_stmt* s) { stored[sqlite3_column_int64(s, 0)].insert(Text(s, 1)); })) {
      return false;
    }
    for (auto& [day, versions] : stored) versions_.Learn(day, std::move(versions));
    return true;
  }

  // Binds a daily_counts key and count to an upsert statement and runs it; used both by AddRollUp
  // and by the recount.
  bool StepCount(sqlite3_stmt* s, const DailyCountKey& key, int64_t count, std::string& error) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, key.day);
    sqlite3_bind_int64(s, 2, key.event);
    BindText(s, 3, key.errorText);
    BindText(s, 4, key.version);
    sqlite3_bind_int64(s, 5, count);
    return Step(s, error);
  }

  bool InsertReports(const std::vector<StoredReport>& reports, std::string& error) {
    sqlite3_stmt* s = insert_.get();
    for (const StoredReport& r : reports) {
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, r.receivedAt);
      sqlite3_bind_int64(s, 2, r.event);
      if (r.hasErrorText) {
        BindText(s, 3, r.errorText);
      } else {
        sqlite3_bind_null(s, 3);
      }
      BindText(s, 4, r.uuid);
      sqlite3_bind_int64(s, 5, r.subPlatform);
      sqlite3_bind_int64(s, 6, r.clientTime);
      BindText(s, 7, r.version);
      if (!Step(s, error)) return false;
    }
    return true;
  }

  bool AddRollUp(const RollUp& rollUp, std::string& error) {
    // Counts are upserted first; installations follow in three passes: read, compute the count
    // changes, write.
    for (const auto& [key, count] : rollUp.counts) {
      if (!StepCount(addCount_.get(), key, count, error)) return false;
    }
    std::map<std::string, StoredInstallation> stored;
    sqlite3_stmt* s = findInstallation_.get();
    // Every installation is read before any is written. InstallationCountChanges needs the last
    // day and sub-platform as they were before this batch, and the upsert at the end overwrites
    // both.
    for (const auto& entry : rollUp.installations) {
      sqlite3_reset(s);
      BindText(s, 1, entry.first);
      const int step = sqlite3_step(s);
      // A uuid that is not stored yet steps to SQLITE_DONE and gets no entry in stored.
      if (step == SQLITE_ROW) {
        stored[entry.first] = {sqlite3_column_int64(s, 0), static_cast<int32_t>(sqlite3_column_int64(s, 1))};
      } else if (step != SQLITE_DONE) {
        return Fail(error);
      }
    }
    // The last step may have stopped on a row, so a reset here ends the read before the statement
    // is set aside.
    sqlite3_reset(s);
    s = addInstallationCount_.get();
    for (const auto& [key, change] : InstallationCountChanges(rollUp, stored)) {
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, key.first);
      sqlite3_bind_int64(s, 2, key.second);
      sqlite3_bind_int64(s, 3, change);
      if (!Step(s, error)) return false;
    }
    s = addInstallation_.get();
    for (const auto& [uuid, span] : rollUp.installations) {
      sqlite3_reset(s);
      BindText(s, 1, uuid);
      sqlite3_bind_int64(s, 2, span.firstDay);
      sqlite3_bind_int64(s, 3, span.lastDay);
      sqlite3_bind_int64(s, 4, span.subPlatform);
      if (!Step(s, error)) return false;
    }
    return true;
  }

  // Runs a statement that returns no rows, and resets it so that it holds no bound text.
  bool Step(sqlite3_stmt* s, std::string& error) {
    // Only SQLITE_DONE counts as success; a statement that returns a row is treated as a failure
    // here.
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    if (!ok) Fail(error);
    sqlite3_reset(s);
    // Clearing the bindings drops the pointers to strings bound with SQLITE_STATIC, which may be
    // freed before the next use.
    sqlite3_clear_bindings(s);
    return ok;
  }

  // Copies the whole log into the database and empties it, unless a reader still needs part of it;
  // the writer does not wait for readers here.
  void ResetLog() {
    // The time is taken before the attempt, so an attempt that a reader blocks still waits out the
    // interval.
    lastLogReset_ = std::chrono::steady_clock::now();
    // A busy timeout of 0 makes the checkpoint give up at once instead of waiting; the usual
    // timeout is restored right after.
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }

  static std::string Text(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    // The text is fetched before its length, and the length is used instead of the zero byte, so
    // embedded zero bytes are kept. A NULL column gives an empty string.
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
  }

  bool Fail(std::string& error) {
    // When there is no connection handle, there is no SQLite message to read, so a fixed message
    // is used.
    error = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
    return false;
  }

  bool Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    // sqlite3_exec runs every statement in the text, which lets kSchema create all its tables in
    // one call.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : "sqlite error";
    sqlite3_free(message);
    return false;
  }

  // Prepares only the first statement of sql and calls onRow for each row it returns. The
  // Statement finalizes it on every return path.
  template <typename OnRow>
  bool Query(const std::string& sql, std::string& error, OnRow onRow) {
    Statement statement;
    if (!statement.Prepare(db_, sql.c_str())) return Fail(error);
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) onRow(statement.get());
    // Stepping stops at the first result that is not a row; anything other than SQLITE_DONE there
    // is an error.
    const bool ok = step == SQLITE_DONE;
    if (!ok) Fail(error);
    return ok;
  }

  const StoreOptions options_;
  VersionVocabulary versions_;
  sqlite3* db_ = nullptr;
  Statement insert_, addCount_, addInstallation_, findInstallation_, addInstallationCount_;
  // Starts at construction time, so the first reset after a commit waits a full interval.
  std::chrono::steady_clock::time_point lastLogReset_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<ReportStore> OpenSqliteStore(const std::string& path, const StoreOptions& options,
                                             std::string& error) {
  auto store = std::make_unique<SqliteStore>(options);
  // On failure the store is destroyed, which closes whatever connection was opened, and error
  // holds the reason.
  if (!store->Open(path, error)) return nullptr;
  return store;
}
