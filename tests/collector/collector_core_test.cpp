// The collector's pure logic: which bodies are taken and why others are refused, the text kept
// for arbitrary client bytes, and the dashboard's figures, page and JSON.
#include <gtest/gtest.h>
#include <json/json.h>

#include <limits>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "TarvoDataReport.pb.h"
#include "collector/connection_table.h"
#include "collector/dashboard.h"
#include "collector/report_intake.h"
#include "collector/report_store.h"
#include "collector/roll_up.h"
#include "collector/routes.h"
#include "collector/shared_reading.h"
#include "collector/summary.h"
#include "datareport/report_builder.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "datareport/usage_events.h"

namespace {

const char kUuid[] = "7F3A9C2E-1B4D-4E8F-9A0B-C1D2E3F40516";

class CollectorCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterReportSchema();
    BuildBase64Alphabet();
  }
};

std::string Body(uint32_t event, const char* error) {
  return SealReportBody(BuildReport(event, error, kUuid, 1013, 1765000000));
}

// A report as BuildReport makes it, changed by edit before it is sealed.
template <typename Edit>
std::string EditedBody(Edit edit) {
  TarvoProto::RequestDataReport report;
  report.ParseFromString(BuildReport(1003, "0", kUuid, 1013, 1765000000));
  edit(report);
  return SealReportBody(report.SerializePartialAsString());
}

// Walks the table of usage events: every event and failure cause in it is taken, stored as sent and
// counted under its own heading; event keys and error texts that are not in it are refused.
TEST_F(CollectorCore, EveryEventOfTheTableIsTakenAndNoOther) {
  std::vector<std::pair<uint32_t, const char*>> known;
  for (uint32_t event : kEventsWithoutErrorText) known.emplace_back(event, nullptr);
  for (const FailureCause& cause : kFailureCauses) {
    EXPECT_STRNE(cause.chinese, "");
    EXPECT_STRNE(cause.english, "");
    known.emplace_back(kEventActivationFailed, cause.errorText);
  }
  const int64_t now = 1797091200;
  for (const auto& [event, error] : known) {
    StoredReport report;
    ASSERT_EQ(ReadReportBody(Body(event, error), report), Rejection::None) << event << " " << (error ? error : "-");
    EXPECT_EQ(report.event, event);
    EXPECT_EQ(report.hasErrorText, error != nullptr);
    EXPECT_EQ(report.errorText, error ? error : "");
    EXPECT_EQ(report.uuid, kUuid);
    EXPECT_EQ(report.subPlatform, 1013);
    EXPECT_EQ(report.clientTime, 1765000000);
    EXPECT_EQ(report.version, "1.1.6");

    SummaryRows rows;
    rows.events.push_back({DayNumber(now), event, report.errorText, "1.1.6", 1});
    const Summary s = BuildSummary(rows, now);
    EXPECT_EQ(s.opened + s.quit + s.succeeded + s.failed, 1) << event;
    if (error) {
      const int cause = FailureCauseOf(error);
      ASSERT_GE(cause, 0) << error;
      EXPECT_EQ(s.failuresByCause[static_cast<size_t>(cause)], 1) << error;
    }
  }

  std::vector<std::pair<uint32_t, std::optional<std::string>>> unknown;
  for (uint32_t event = 990; event <= 1010; ++event) {
    if (event == kEventActivationFailed || IsKnownEvent(event, false, "")) continue;
    unknown.emplace_back(event, std::nullopt);
    unknown.emplace_back(event, kFailureCauses[0].errorText);
  }
  for (uint32_t event : kEventsWithoutErrorText) unknown.emplace_back(event, kFailureCauses[0].errorText);
  for (const char* text : {"", "00", " 0", "0 ", "a"}) unknown.emplace_back(kEventActivationFailed, text);
  unknown.emplace_back(kEventActivationFailed, std::to_string(kFailureCauseCount));
  unknown.emplace_back(kEventActivationFailed, std::nullopt);
  for (const auto& [event, error] : unknown) {
    StoredReport report;
    EXPECT_EQ(ReadReportBody(Body(event, error ? error->c_str() : nullptr), report), Rejection::UnknownEvent)
        << event << " " << error.value_or("-");
  }
}

TEST_F(CollectorCore, RouteDecidesEveryAnswer) {
  using Next = Routed::Next;
  const std::string report = kReportPath;
  const std::string good = Body(kEventActivationSucceeded, nullptr);
  struct Case {
    HttpRequest request;
    Next next;
    int status;               // for Next::Answer
    Rejection refused;
    const char* allow;
    bool close;
  };
  const auto request = [](const char* method, const std::string& target, std::string body = "") {
    HttpRequest r;
    r.method = method;
    r.target = target;
    r.body = std::move(body);
    return r;
  };
  const auto failed = [](HttpRequest::Failure failure) {
    HttpRequest r;
    r.failure = failure;
    return r;
  };
  std::vector<Case> cases = {
      {request("GET", "/"), Next::ShowPage, 200, Rejection::None, "", false},
      {request("GET", "/?refresh=1"), Next::ShowPage, 200, Rejection::None, "", false},
      {request("GET", "/api/summary.json"), Next::ShowJson, 200, Rejection::None, "", false},
      {request("POST", report, good), Next::StoreReport, 200, Rejection::None, "", false},
      {request("POST", report + "?v=1", good), Next::StoreReport, 200, Rejection::None, "", false},
      {request("GET", "/index.html"), Next::Answer, 404, Rejection::WrongPath, "", false},
      {request("POST", "/datareport.php", good), Next::Answer, 404, Rejection::WrongPath, "", false},
      {request("GET", "/api/summary.json/"), Next::Answer, 404, Rejection::WrongPath, "", false},
      {request("POST", report, "not base64!"), Next::Answer, 400, Rejection::NotBase64, "", false},
      {request("POST", report, Base64Encode("0123456")), Next::Answer, 400, Rejection::BadLengthTrailer, "", false},
      {request("POST", report, SealReportBody("plain text")), Next::Answer, 400, Rejection::NotReport, "", false},
      {request("POST", report, Body(1004, nullptr)), Next::Answer, 400, Rejection::UnknownEvent, "", false},
      {request("POST", report, EditedBody([](auto& r) { r.mutable_userinfo()->set_version(std::string(33, '1')); })),
       Next::Answer, 400, Rejection::FieldTooLong, "", false},
      {request("POST", report, std::string(kMaxBodyBytes + 1, 'A')), Next::Answer, 400, Rejection::TooLarge, "", false},
      {failed(HttpRequest::Failure::TooLarge), Next::Answer, 400, Rejection::TooLarge, "", true},
      {failed(HttpRequest::Failure::BadHttp), Next::Answer, 400, Rejection::BadHttp, "", true},
  };
  for (const char* method : {"GET", "PUT", "HEAD", "DELETE"}) {
    cases.push_back({request(method, report, good), Next::Answer, 405, Rejection::WrongMethod, "POST", false});
  }
  for (const char* method : {"POST", "PUT", "HEAD"}) {
    for (const char* path : {"/", "/api/summary.json"}) {
      cases.push_back({request(method, path), Next::Answer, 405, Rejection::WrongMethod, "GET", false});
    }
  }
  for (const Case& c : cases) {
    const Routed routed = Route(c.request);
    const std::string name = c.request.method + " " + c.request.target.substr(0, 40);
    ASSERT_EQ(routed.next, c.next) << name;
    if (c.next == Next::StoreReport) EXPECT_EQ(routed.report.event, kEventActivationSucceeded);
    if (c.next != Next::Answer) continue;
    EXPECT_EQ(routed.response.status, c.status) << name;
    EXPECT_EQ(routed.response.refused, c.refused) << name;
    EXPECT_EQ(routed.response.body, std::string("refused: ") + RejectionName(c.refused) + "\n") << name;
    EXPECT_EQ(routed.response.allow, c.allow) << name;
    EXPECT_EQ(routed.response.close, c.close) << name;
  }

  // With the dashboard on a listener of its own, each listener answers only its own paths.
  const struct {
    Serves serves;
    std::string path;
    Next next;
  } apart[] = {
      {Serves::Reports, report, Next::StoreReport}, {Serves::Reports, "/", Next::Answer},
      {Serves::Reports, "/api/summary.json", Next::Answer}, {Serves::Dashboard, "/", Next::ShowPage},
      {Serves::Dashboard, "/api/summary.json", Next::ShowJson}, {Serves::Dashboard, report, Next::Answer},
  };
  for (const auto& c : apart) {
    const Routed routed = Route(request(c.path == report ? "POST" : "GET", c.path, good), c.serves);
    EXPECT_EQ(routed.next, c.next) << c.path;
    if (c.next == Next::Answer) EXPECT_EQ(routed.response.status, 404) << c.path;
  }

  // The answers that wait: a report's commit, and a reading of the figures.
  EXPECT_EQ(ReportAnswer(true).status, 200);
  EXPECT_EQ(ReportAnswer(true).body, "ok\n");
  EXPECT_EQ(ReportAnswer(false).status, 503);
  FiguresReading reading;
  EXPECT_EQ(FiguresAnswer(reading, true, {}, 0).status, 503);
  reading.ok = true;
  reading.summary = BuildSummary(SummaryRows(), 1797091200);
  reading.summary.computedAt = 1797091200;
  std::array<int64_t, kRejectionCount> rejected{};
  rejected[static_cast<size_t>(Rejection::BadHttp)] = 4;
  const HttpResponse page = FiguresAnswer(reading, true, rejected, 1797091203);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("id=\"figures-age\">3<"), std::string::npos);
  EXPECT_NE(page.body.find("bad_http</span></td><td class=\"n\">4<"), std::string::npos);
  const HttpResponse json = FiguresAnswer(reading, false, rejected, 1797091203);
  EXPECT_EQ(json.contentType, "application/json");
  EXPECT_NE(json.body.find("\"figures_age_seconds\":3"), std::string::npos);
}

TEST_F(CollectorCore, EachBadBodyIsRefusedWithItsCause) {
  const std::pair<std::string, Rejection> cases[] = {
      {"this is not base64", Rejection::NotBase64},
      {Body(1000, nullptr) + "\n", Rejection::NotBase64},
      {Base64Encode("0123456"), Rejection::BadLengthTrailer},
      {Base64Encode(SealReport("abc", "another key 1234")), Rejection::BadLengthTrailer},
      {SealReportBody("plain text, not a message"), Rejection::NotReport},
      {EditedBody([](auto& r) { r.clear_userinfo(); }), Rejection::NotReport},
      {EditedBody([](auto& r) { r.clear_commonexevents(); }), Rejection::NotReport},
      {EditedBody([](auto& r) { *r.add_commonexevents() = r.commonexevents(0); }), Rejection::NotReport},
      {EditedBody([](auto& r) { r.add_commonevents()->set_eventkey(1000); r.mutable_commonevents(0)->set_timestamp(1); }),
       Rejection::NotReport},
      {EditedBody([](auto& r) { r.mutable_commonexevents(0)->mutable_eventmaps(0)->set_datakey("reason"); }),
       Rejection::NotReport},
      {EditedBody([](auto& r) { r.mutable_commonexevents(0)->set_timestamp(~0ull); }), Rejection::NotReport},
      {EditedBody([](auto& r) { r.mutable_userinfo()->set_uuid(std::string(kMaxUuidBytes + 1, 'u')); }),
       Rejection::FieldTooLong},
      {EditedBody([](auto& r) { r.mutable_userinfo()->set_version(std::string(kMaxVersionBytes + 1, '1')); }),
       Rejection::FieldTooLong},
      {EditedBody([](auto& r) {
         r.mutable_commonexevents(0)->mutable_eventmaps(0)->set_datavalue(std::string(kMaxErrorTextBytes + 1, '0'));
       }),
       Rejection::FieldTooLong},
      // At the limits the lengths pass; the error text is then no known cause.
      {EditedBody([](auto& r) {
         r.mutable_commonexevents(0)->mutable_eventmaps(0)->set_datavalue(std::string(kMaxErrorTextBytes, '0'));
       }),
       Rejection::UnknownEvent},
      {EditedBody([](auto& r) {
         r.mutable_userinfo()->set_uuid(std::string(kMaxUuidBytes, '\xff'));
         r.mutable_userinfo()->set_version(std::string(kMaxVersionBytes, '9'));
       }),
       Rejection::None},
      {std::string(kMaxBodyBytes + 1, 'A'), Rejection::TooLarge},
      {std::string(kMaxBodyBytes, 'A'), Rejection::BadLengthTrailer},  // at the limit: opened, then refused
  };
  for (const auto& c : cases) {
    StoredReport report;
    EXPECT_EQ(ReadReportBody(c.first, report), c.second) << c.first.substr(0, 80);
  }
}

TEST_F(CollectorCore, StoredTextKeepsUtf8AndEscapesEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"7F3A9C2E-1B4D", "7F3A9C2E-1B4D"},
      {"中文 ok", "中文 ok"},
      {"a\\b", "a\\\\b"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc0\x80", "\\xc0\\x80"},          // overlong encoding
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xe4\xb8", "\\xe4\\xb8"},           // cut short
      {"tab\there", "tab\\x09here"},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredText(c.first), c.second) << c.first;
  // Texts that differ stay different.
  EXPECT_NE(StoredText("\\x00"), StoredText(std::string(1, '\0')));
}

TEST_F(CollectorCore, DaysAreCountedInChinaStandardTime) {
  EXPECT_EQ(DayDate(0), "1970-01-01");
  EXPECT_EQ(DayDate(20795), "2026-12-08");
  EXPECT_EQ(DayDate(11016), "2000-02-29");
  // 2026-12-12 15:59:59 UTC is still the 12th in Beijing; a second later it is the 13th.
  const int64_t beforeMidnight = 1797091199;
  EXPECT_EQ(DayDate(DayNumber(beforeMidnight)), "2026-12-12");
  EXPECT_EQ(DayDate(DayNumber(beforeMidnight + 1)), "2026-12-13");
  EXPECT_EQ(DayStart(DayNumber(beforeMidnight + 1)), beforeMidnight + 1);
  EXPECT_EQ(PeriodStart(beforeMidnight + 1), beforeMidnight + 1 - 29 * 86400);
}

SummaryRows SampleRows(int64_t today) {
  SummaryRows rows;
  rows.events = {
      {today, 1002, "", "1.1.6", 6},       {today, 1003, "0", "1.1.6", 2},   {today - 1, 1003, "7", "1.1.7", 1},
      {today - 29, 1003, "3", "1.1.6", 1}, {today - 30, 1002, "", "1.1.6", 50},  // before the period
      {today, 1000, "", "1.1.6", 9},       {today, 1001, "", "1.1.6", 1},
  };
  rows.installations = 5;
  rows.subPlatforms = {{1009, 1}, {1013, 4}, {4242, 1}};
  return rows;
}

TEST_F(CollectorCore, SummaryCountsOutcomesCausesAndVersions) {
  const int64_t now = 1797091200;
  const int64_t today = DayNumber(now);
  const Summary s = BuildSummary(SampleRows(today), now);

  ASSERT_EQ(s.days.size(), 30u);
  EXPECT_EQ(s.days.front().day, today - 29);
  EXPECT_EQ(s.days.back().day, today);
  EXPECT_EQ(s.days.back().succeeded, 6);
  EXPECT_EQ(s.days.back().failed, 2);
  EXPECT_EQ(s.days.front().failed, 1);
  EXPECT_EQ(s.succeeded, 6);
  EXPECT_EQ(s.failed, 4);
  EXPECT_EQ(s.opened, 9);
  EXPECT_EQ(s.quit, 1);
  EXPECT_DOUBLE_EQ(s.successRate(), 0.6);
  EXPECT_EQ(s.failuresByCause[0], 2);
  EXPECT_EQ(s.failuresByCause[3], 1);
  EXPECT_EQ(s.failuresByCause[7], 1);
  ASSERT_EQ(s.versions.size(), 2u);
  EXPECT_EQ(s.versions[0].version, "1.1.6");
  EXPECT_EQ(s.versions[0].succeeded, 6);
  EXPECT_EQ(s.versions[1].failed, 1);
  ASSERT_EQ(s.subPlatforms.size(), 3u);
  EXPECT_EQ(s.subPlatforms[0].subPlatform, 1013);  // most installations first

  EXPECT_LT(BuildSummary(SummaryRows(), now).successRate(), 0);  // no activation: no rate
}

// 25 versions with 1 to 25 successes, and 25 sub-platforms with 1 to 25 installations.
SummaryRows ManyVersionsAndPlatforms(int64_t today, const std::string& versionPrefix) {
  SummaryRows rows;
  for (int i = 1; i <= 25; ++i) {
    rows.events.push_back({today, 1002, "", versionPrefix + std::to_string(i), i});
    rows.subPlatforms.push_back({2000 + i, i});
    rows.installations += i;
  }
  return rows;
}

TEST_F(CollectorCore, OnlyTheTwentyMostFrequentVersionsAndPlatformsAreListed) {
  const int64_t now = 1797091200;
  const Summary s = BuildSummary(ManyVersionsAndPlatforms(DayNumber(now), "1.1."), now);
  ASSERT_EQ(s.versions.size(), kMaxListedRows + 1);
  EXPECT_EQ(s.versions[0].version, "1.1.25");
  EXPECT_EQ(s.versions[19].version, "1.1.6");
  EXPECT_TRUE(s.versions[20].other);
  EXPECT_EQ(s.versions[20].version, "其他 / other");
  EXPECT_EQ(s.versions[20].succeeded, 1 + 2 + 3 + 4 + 5);
  ASSERT_EQ(s.subPlatforms.size(), kMaxListedRows + 1);
  EXPECT_EQ(s.subPlatforms[0].subPlatform, 2025);
  EXPECT_TRUE(s.subPlatforms[20].other);
  EXPECT_EQ(s.subPlatforms[20].installations, 15);

  // Twenty versions need no "other" row; a text longer than any real version is only counted there.
  SummaryRows rows = ManyVersionsAndPlatforms(DayNumber(now), "1.1.");
  rows.events.resize(20);
  rows.events.push_back({DayNumber(now), 1003, "0", std::string(kMaxStoredVersionChars + 1, 'v'), 1000});
  // So is what the roll-ups counted under "other".
  rows.events.push_back({DayNumber(now), 1002, "", kOtherLabel, 500});
  const Summary folded = BuildSummary(rows, now);
  ASSERT_EQ(folded.versions.size(), 21u);
  EXPECT_EQ(folded.versions[0].version, "1.1.20");
  EXPECT_TRUE(folded.versions[20].other);
  EXPECT_EQ(folded.versions[20].failed, 1000);
  EXPECT_EQ(folded.versions[20].succeeded, 500);
}


// The table of connections: one address holds at most its share, the table at most its cap, and
// room is made by closing the reading connection with the oldest progress, never a busy one.
TEST_F(CollectorCore, ConnectionsGiveWayByLeastProgressWithinACapAndAShare) {
  ConnectionTable table(4, 2);
  const auto a1 = table.Admit("a", 0), a2 = table.Admit("a", 10);
  ASSERT_NE(a1.id, 0u);
  EXPECT_EQ(a2.evicted, 0u);
  // A third from a: a2, whose progress is now the older, gives way, though the table has room.
  EXPECT_TRUE(table.Reading(a1.id, 15));
  const auto a3 = table.Admit("a", 20);
  EXPECT_EQ(a3.evicted, a2.id);
  EXPECT_FALSE(table.Reading(a2.id, 21));  // the evicted one learns that it is to close
  EXPECT_EQ(table.CountFrom("a"), 2u);

  // The table full (a1, a3, b1, c1): a new address's connection evicts the least progressed of all.
  const auto b1 = table.Admit("b", 30), c1 = table.Admit("c", 40);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_TRUE(table.Reading(a1.id, 50));  // a1 sends a byte of its body: a3 is now the oldest
  const auto d1 = table.Admit("d", 60);
  EXPECT_EQ(d1.evicted, a3.id);
  EXPECT_EQ(table.size(), 4u);

  // Busy connections are never evicted; when every candidate is busy, the new one is turned away.
  for (const auto id : {a1.id, b1.id, c1.id, d1.id}) EXPECT_TRUE(table.Busy(id));
  const auto e1 = table.Admit("e", 70);
  EXPECT_EQ(e1.id, 0u);
  EXPECT_EQ(e1.evicted, 0u);
  EXPECT_TRUE(table.Reading(c1.id, 80));  // c1 answered and waits for its next request
  EXPECT_EQ(table.Admit("e", 90).evicted, c1.id);
  EXPECT_FALSE(table.Busy(c1.id));
  // Removing an evicted connection again changes nothing; removing a live one makes room.
  table.Remove(c1.id);
  table.Remove(b1.id);
  EXPECT_EQ(table.size(), 3u);
  EXPECT_EQ(table.CountFrom("b"), 0u);
  EXPECT_EQ(table.Admit("f", 100).evicted, 0u);
}

StoredReport VersionReport(int64_t receivedAt, const std::string& version) {
  StoredReport r;
  r.receivedAt = receivedAt;
  r.event = kEventActivationSucceeded;
  r.uuid = "u";
  r.version = version;
  return r;
}

TEST_F(CollectorCore, RollUpsNameOnlyPlainVersionsAndAtMostSoManyADay) {
  for (const char* plain : {"1", "1.1.6", "10.0.19045.1", "007"}) EXPECT_TRUE(IsPlainVersion(plain)) << plain;
  for (const char* odd : {"", ".", "1.", ".1", "1..2", "1.2.3.4.5", "v1.2", "1.2-beta", "１.２", "1.2 ", "其他 / other"}) {
    EXPECT_FALSE(IsPlainVersion(odd)) << odd;
  }

  const int64_t now = 1797091200, day = DayNumber(now);
  VersionVocabulary versions(3);
  std::vector<StoredReport> reports;
  for (const char* v : {"1.0", "1.1", "beta", "1.0", "1.2", "1.3", "1.1", "1.4"}) reports.push_back(VersionReport(now, v));
  reports.push_back(VersionReport(now + 86400, "1.3"));  // the next day has room again
  // The store reads what is stored of the days first: here, 1.0 is already counted on the first day.
  EXPECT_EQ(versions.DaysToRead(reports), (std::set<int64_t>{day, day + 1}));
  versions.Learn(day, {"1.0", kOtherLabel});
  versions.Learn(day + 1, {});
  const RollUp rollUp = RollUpReports(reports, versions);
  std::map<std::string, int64_t> firstDay;
  for (const auto& [key, count] : rollUp.counts) {
    if (key.day == day) firstDay[key.version] += count;
  }
  EXPECT_EQ(firstDay, (std::map<std::string, int64_t>{{"1.0", 2}, {"1.1", 2}, {"1.2", 1}, {kOtherLabel, 3}}));
  EXPECT_EQ(rollUp.counts.at(DailyCountKey{day + 1, kEventActivationSucceeded, "", "1.3"}), 1);
  // A full day needs no reading; a version it names neither.
  EXPECT_TRUE(versions.DaysToRead({VersionReport(now, "9.9"), VersionReport(now, "1.0")}).empty());
  versions.Forget();
  EXPECT_EQ(versions.DaysToRead({VersionReport(now, "1.0")}), std::set<int64_t>{day});

  // The recount of stored reports, as their ids ordered them, gives what arriving did.
  std::vector<ReportGroup> groups = {
      {{day, kEventActivationSucceeded, "", "2.0"}, 4, 7},  {{day, kEventActivationFailed, "0", "2.0"}, 1, 2},
      {{day, kEventActivationSucceeded, "", "2.1"}, 1, 3},  {{day, kEventActivationSucceeded, "", "x"}, 5, 1},
      {{day, kEventActivationSucceeded, "", "2.2"}, 2, 9},  {{day + 1, kEventActivationSucceeded, "", "2.2"}, 1, 10},
  };
  const auto counts = RecountDailyCounts(groups, 2);
  const std::map<DailyCountKey, int64_t> expected = {
      {{day, kEventActivationSucceeded, "", "2.0"}, 4},          {{day, kEventActivationFailed, "0", "2.0"}, 1},
      {{day, kEventActivationSucceeded, "", "2.1"}, 1},          {{day, kEventActivationSucceeded, "", kOtherLabel}, 7},
      {{day + 1, kEventActivationSucceeded, "", "2.2"}, 1},
  };
  EXPECT_EQ(counts, expected);
}

TEST_F(CollectorCore, AnswersStayBoundedWhateverIsStored) {
  // The longest texts that can be stored, with every character escaped on the page.
  const int64_t now = 1797091200;
  std::array<int64_t, kRejectionCount> rejected;
  rejected.fill(std::numeric_limits<int64_t>::max());
  SummaryRows rows = ManyVersionsAndPlatforms(DayNumber(now), std::string(kMaxStoredVersionChars - 2, '"'));
  for (auto& row : rows.events) row.count = std::numeric_limits<int32_t>::max();
  for (auto& row : rows.subPlatforms) row.subPlatform = std::numeric_limits<int32_t>::min() + row.subPlatform;
  Summary s = BuildSummary(rows, now);
  s.rejected = rejected;
  s.ageSeconds = std::numeric_limits<int64_t>::max();
  EXPECT_LT(RenderDashboardHtml(s).size(), 64u * 1024);
  EXPECT_LT(RenderSummaryJson(s).size(), 16u * 1024);
}

TEST_F(CollectorCore, OneReadingOfTheFiguresServesEveryRequestOfItsInterval) {
  SharedReading shared(5000);
  int answered = 0;
  const auto count = [&](const std::shared_ptr<const FiguresReading>&) { ++answered; };
  auto reading = std::make_shared<FiguresReading>();
  reading->ok = true;

  // The first request reads; the 30 that come while it reads wait for it, whether their clients
  // stay or not.
  EXPECT_TRUE(shared.Request(0, count));
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(shared.Request(10 + i, count));
  EXPECT_EQ(answered, 0);
  shared.Finish(0, reading);
  EXPECT_EQ(answered, 31);
  // Answered at once from it until it is 5 s old.
  EXPECT_FALSE(shared.Request(4999, count));
  EXPECT_EQ(answered, 32);
  EXPECT_TRUE(shared.Request(5000, count));

  // A failed reading answers its requests and is not kept: the next request reads again.
  shared.Finish(5000, std::make_shared<FiguresReading>());
  EXPECT_EQ(answered, 33);
  EXPECT_TRUE(shared.Request(5001, count));
}

// A store that only answers the dashboard's reading: with the rows given, or not at all.
class RowsStore : public ReportStore {
 public:
  explicit RowsStore(std::optional<SummaryRows> rows) : rows_(std::move(rows)) {}
  bool Insert(const std::vector<StoredReport>&, std::string&) override { return false; }
  bool ReadSummaryRows(int64_t firstDay, SummaryRows& rows, std::string& error) override {
    askedFrom = firstDay;
    if (!rows_) {
      error = "unavailable";
      return false;
    }
    rows = *rows_;
    return true;
  }
  int64_t DeleteReportsBefore(int64_t, int64_t, std::string&) override { return -1; }
  int64_t askedFrom = 0;

 private:
  std::optional<SummaryRows> rows_;
};

TEST_F(CollectorCore, AReadingTakesThePeriodsRowsFromTheStore) {
  const int64_t now = 1797091200;
  RowsStore store(SampleRows(DayNumber(now)));
  const auto reading = ReadFigures(store, now);
  EXPECT_EQ(store.askedFrom, DayNumber(now) - (kDashboardDays - 1));  // the whole period, no more
  ASSERT_TRUE(reading->ok);
  EXPECT_EQ(reading->summary.computedAt, now);
  EXPECT_EQ(reading->summary.succeeded, BuildSummary(SampleRows(DayNumber(now)), now).succeeded);
  EXPECT_EQ(reading->summary.days.back().day, DayNumber(now));

  RowsStore down(std::nullopt);
  EXPECT_FALSE(ReadFigures(down, now)->ok);
}

TEST_F(CollectorCore, PageAndJsonCarryTheSameFigures) {
  const int64_t now = 1797091200;
  SummaryRows rows = SampleRows(DayNumber(now));
  rows.events.push_back({DayNumber(now), 1002, "", "<script>alert(1)</script>", 1});
  const Summary s = BuildSummary(rows, now);

  const std::string html = RenderDashboardHtml(s);
  for (const char* piece : {"id=\"activations\">11<", "id=\"success-rate\">63.6%<", "id=\"installations\">5<",
                            "data-key=\"7\" data-count=\"1\"", "data-key=\"0\" data-count=\"2\"",
                            ">Windows 10 64位<", ">Windows 10 64-bit<", "USB debugging not allowed", "手机未允许USB调试",
                            "data-date=\"2026-12-13\" data-succeeded=\"7\" data-failed=\"2\"",
                            "&lt;script&gt;alert(1)&lt;/script&gt;"}) {
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(html.find("<script"), std::string::npos);  // no scripts, and client text cannot add one
  EXPECT_EQ(html.find("http://"), std::string::npos);  // nothing loaded from elsewhere
  EXPECT_EQ(html.find("https://"), std::string::npos);

  Json::Value json;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::string text = RenderSummaryJson(s);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &json, &errors)) << errors;
  EXPECT_EQ(json["activations"].asInt(), 11);
  EXPECT_EQ(json["succeeded"].asInt(), 7);
  EXPECT_NEAR(json["success_rate"].asDouble(), 7.0 / 11.0, 1e-4);
  EXPECT_EQ(json["installations"].asInt(), 5);
  EXPECT_EQ(json["per_day"].size(), 30u);
  EXPECT_EQ(json["per_day"][29]["failed"].asInt(), 2);
  EXPECT_EQ(json["failure_causes"][7]["meaning"].asString(), "USB debugging not allowed");
  EXPECT_EQ(json["failure_causes"][0]["count"].asInt(), 2);
  EXPECT_EQ(json["windows_versions"][0]["name"].asString(), "Windows 10 64-bit");
  EXPECT_EQ(json["windows_versions"][2]["name"].asString(), "unknown (4242)");
  EXPECT_EQ(json["versions"][0]["version"].asString(), "1.1.6");
}

}  // namespace
