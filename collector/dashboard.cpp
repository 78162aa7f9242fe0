#include "collector/dashboard.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Percent(double rate) { return rate < 0 ? "–" : Number(rate * 100.0, 1) + "%"; }

// What a refusal cause means, for the page.
const char* RejectionChinese(Rejection cause) {
  switch (cause) {
    case Rejection::NotBase64: return "不是Base64文本";
    case Rejection::BadLengthTrailer: return "长度尾字段不符";
    case Rejection::NotReport: return "不是使用报告";
    case Rejection::UnknownEvent: return "未知事件";
    case Rejection::FieldTooLong: return "字段过长";
    case Rejection::TooLarge: return "请求体超过64 KiB";
    case Rejection::BadHttp: return "HTTP格式错误";
    case Rejection::WrongPath: return "路径错误";
    case Rejection::WrongMethod: return "方法错误";
    default: return "";
  }
}

const char kSucceededColour[] = "#2e9d5b";
const char kFailedColour[] = "#d6453d";

// Stacked bars of successes (below) and failures (above) per day, with the day's date under every
// fifth bar and the scale's top at the left.
std::string DailyChart(const Summary& summary) {
  const int width = 760, height = 240, left = 40, bottom = 24, top = 12;
  const int plotHeight = height - bottom - top;
  int64_t peak = 1;
  for (const DayFigures& day : summary.days) peak = std::max(peak, day.succeeded + day.failed);
  const double slot = static_cast<double>(width - left - 8) / static_cast<double>(summary.days.size());
  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"每日激活 activations per day\">";
  const int axisY = height - bottom;
  svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(axisY) + "\" x2=\"" + std::to_string(width) +
         "\" y2=\"" + std::to_string(axisY) + "\" stroke=\"#888\"/>";
  svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(top + 10) +
         "\" text-anchor=\"end\" class=\"tick\">" + std::to_string(peak) + "</text>";
  svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(axisY) +
         "\" text-anchor=\"end\" class=\"tick\">0</text>";
  for (size_t i = 0; i < summary.days.size(); ++i) {
    const DayFigures& day = summary.days[i];
    const double x = left + slot * static_cast<double>(i) + slot * 0.15;
    const double barWidth = slot * 0.7;
    const double okHeight = plotHeight * static_cast<double>(day.succeeded) / static_cast<double>(peak);
    const double failHeight = plotHeight * static_cast<double>(day.failed) / static_cast<double>(peak);
    const std::string date = DayDate(day.day);
    svg += "<g data-date=\"" + date + "\" data-succeeded=\"" + std::to_string(day.succeeded) + "\" data-failed=\"" +
           std::to_string(day.failed) + "\"><title>" + date + " 成功 " + std::to_string(day.succeeded) + " / 失败 " +
           std::to_string(day.failed) + "</title>";
    if (day.succeeded > 0) {
      svg += "<rect x=\"" + Number(x, 1) + "\" y=\"" + Number(axisY - okHeight, 1) + "\" width=\"" +
             Number(barWidth, 1) + "\" height=\"" + Number(okHeight, 1) + "\" fill=\"" + kSucceededColour + "\"/>";
    }
    if (day.failed > 0) {
      svg += "<rect x=\"" + Number(x, 1) + "\" y=\"" + Number(axisY - okHeight - failHeight, 1) + "\" width=\"" +
             Number(barWidth, 1) + "\" height=\"" + Number(failHeight, 1) + "\" fill=\"" + kFailedColour + "\"/>";
    }
    svg += "</g>";
    if (i % 5 == 4 || i + 1 == summary.days.size()) {
      svg += "<text x=\"" + Number(x + barWidth / 2, 1) + "\" y=\"" + std::to_string(height - 6) +
             "\" text-anchor=\"middle\" class=\"tick\">" + date.substr(5) + "</text>";
    }
  }
  return svg + "</svg>";
}

struct Bar {
  std::string label;    // Chinese, on the first line
  std::string english;  // under it, smaller
  std::string key;      // data-key of the row, for reading the page back
  int64_t value;
};

// One horizontal bar per row, its two-line label at the left and its count at the bar's end.
std::string BarChart(const std::vector<Bar>& bars, const char* colour, const char* ariaLabel) {
  const int width = 760, rowHeight = 36, labelWidth = 300;
  const int height = std::max<int>(1, static_cast<int>(bars.size())) * rowHeight + 4;
  int64_t peak = 1;
  for (const Bar& bar : bars) peak = std::max(peak, bar.value);
  std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                    "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"" + ariaLabel + "\">";
  int y = 2;
  for (const Bar& bar : bars) {
    const double length = (width - labelWidth - 60) * static_cast<double>(bar.value) / static_cast<double>(peak);
    svg += "<g data-key=\"" + Escape(bar.key) + "\" data-count=\"" + std::to_string(bar.value) + "\">";
    svg += "<text x=\"" + std::to_string(labelWidth - 10) + "\" y=\"" + std::to_string(y + 15) +
           "\" text-anchor=\"end\">" + Escape(bar.label) + "</text>";
    svg += "<text x=\"" + std::to_string(labelWidth - 10) + "\" y=\"" + std::to_string(y + 30) +
           "\" text-anchor=\"end\" class=\"tick\">" + Escape(bar.english) + "</text>";
    svg += "<rect x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 8) + "\" width=\"" +
           Number(std::max(length, bar.value > 0 ? 1.0 : 0.0), 1) + "\" height=\"20\" fill=\"" + colour + "\"/>";
    svg += "<text x=\"" + Number(labelWidth + length + 6, 1) + "\" y=\"" + std::to_string(y + 23) + "\">" +
           std::to_string(bar.value) + "</text></g>";
    y += rowHeight;
  }
  if (bars.empty()) svg += "<text x=\"8\" y=\"18\">暂无数据 no data</text>";
  return svg + "</svg>";
}

std::string Card(const char* id, const char* chinese, const char* english, const std::string& value) {
  return "<div class=\"card\"><div class=\"value\" id=\"" + std::string(id) + "\">" + Escape(value) +
         "</div><div class=\"label\">" + chinese + " <span class=\"en\">" + english + "</span></div></div>";
}

const char kStyle[] =
    "body{font-family:'Microsoft YaHei','WenQuanYi Micro Hei','Noto Sans CJK SC',sans-serif;margin:24px;"
    "color:#222;background:#f6f7f9}"
    "h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px}"
    ".en{color:#777;font-weight:normal;font-size:0.85em}.period{color:#555;margin-bottom:16px}"
    ".cards{display:flex;gap:12px;flex-wrap:wrap}.card{background:#fff;border-radius:6px;padding:12px 18px;"
    "min-width:150px;box-shadow:0 1px 3px rgba(0,0,0,.12)}.card .value{font-size:28px;font-weight:bold}"
    ".card .label{font-size:13px;color:#444}section{background:#fff;border-radius:6px;padding:8px 16px 16px;"
    "margin-top:16px;box-shadow:0 1px 3px rgba(0,0,0,.12)}svg text{font-size:13px;fill:#333}"
    "svg .tick{font-size:11px;fill:#666}table{border-collapse:collapse}td,th{padding:4px 12px;"
    "border-bottom:1px solid #e4e4e4;text-align:left}td.n{text-align:right}"
    ".legend i{display:inline-block;width:12px;height:12px;margin:0 4px 0 12px;vertical-align:middle}";

}  // namespace

std::string RenderDashboardHtml(const Summary& s) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<title>TarvoTool 激活统计 Activation statistics</title><link rel=\"icon\" href=\"data:,\"><style>";
  html += kStyle;
  html += "</style></head><body>";
  html += "<h1>TarvoTool 激活统计 <span class=\"en\">Activation statistics</span></h1>";
  html += "<div class=\"period\">最近" + std::to_string(kDashboardDays) + "天 <span class=\"en\">last " +
          std::to_string(kDashboardDays) + " days</span>: <span id=\"first-day\">" + DayDate(s.firstDay) +
          "</span> – <span id=\"last-day\">" + DayDate(s.lastDay) +
          "</span>（北京时间 <span class=\"en\">UTC+8</span>）</div>";
  html += "<div class=\"period\">数据为 <span id=\"figures-age\">" + std::to_string(s.ageSeconds) +
          "</span> 秒前的统计 <span class=\"en\">figures as of " + std::to_string(s.ageSeconds) +
          " s ago (read at most every " + std::to_string(kFiguresIntervalSeconds) + " s)</span></div>";

  html += "<div class=\"cards\">";
  html += Card("activations", "激活次数", "activations", std::to_string(s.activations()));
  html += Card("succeeded", "成功", "succeeded", std::to_string(s.succeeded));
  html += Card("failed", "失败", "failed", std::to_string(s.failed));
  html += Card("success-rate", "成功率", "success rate", Percent(s.successRate()));
  html += Card("installations", "安装数", "distinct installations", std::to_string(s.installations));
  html += Card("opened", "打开次数", "program opened", std::to_string(s.opened));
  html += Card("quit", "未成功即退出", "quit before success", std::to_string(s.quit));
  html += "</div>";

  html += "<section><h2>每日激活 <span class=\"en\">Activations per day by outcome</span></h2>";
  html += "<div class=\"legend\"><i style=\"background:" + std::string(kSucceededColour) +
          "\"></i>成功 <span class=\"en\">succeeded</span><i style=\"background:" + kFailedColour +
          "\"></i>失败 <span class=\"en\">failed</span></div>";
  html += DailyChart(s) + "</section>";

  std::vector<Bar> causes;
  for (size_t i = 0; i < kFailureCauseCount; ++i) {
    const FailureCause& cause = kFailureCauses[i];
    causes.push_back({std::string("“") + cause.errorText + "” " + cause.chinese, cause.english, cause.errorText,
                      s.failuresByCause[i]});
  }
  html += "<section id=\"failure-causes\"><h2>失败原因 <span class=\"en\">Failure causes (event " +
          std::to_string(kEventActivationFailed) + " error text)</span></h2>";
  html += BarChart(causes, kFailedColour, "失败原因 failure causes") + "</section>";

  std::vector<Bar> releases;
  for (const SubPlatformRow& row : s.subPlatforms) {
    if (row.other) {
      releases.push_back({"其他", "other", "other", row.installations});
    } else {
      releases.push_back({SubPlatformChinese(row.subPlatform), SubPlatformEnglish(row.subPlatform),
                          std::to_string(row.subPlatform), row.installations});
    }
  }
  html += "<section id=\"windows-versions\"><h2>Windows版本 <span class=\"en\">Windows versions (installations by "
          "sub-platform)</span></h2>";
  html += BarChart(releases, "#3b6fb6", "Windows版本 Windows versions") + "</section>";

  html += "<section id=\"versions\"><h2>程序版本 <span class=\"en\">Product versions</span></h2><table><tr><th>版本 "
          "<span class=\"en\">version</span></th><th>成功 <span class=\"en\">succeeded</span></th><th>失败 <span "
          "class=\"en\">failed</span></th><th>成功率 <span class=\"en\">success rate</span></th></tr>";
  for (const VersionFigures& v : s.versions) {
    const int64_t total = v.succeeded + v.failed;
    html += std::string(v.other ? "<tr data-other=\"1\"" : "<tr") + " data-version=\"" + Escape(v.version) + "\"><td>" + Escape(v.version) + "</td><td class=\"n\">" +
            std::to_string(v.succeeded) + "</td><td class=\"n\">" + std::to_string(v.failed) + "</td><td class=\"n\">" +
            Percent(total > 0 ? static_cast<double>(v.succeeded) / static_cast<double>(total) : -1) + "</td></tr>";
  }
  html += "</table></section>";

  html += "<section id=\"rejected\"><h2>本服务拒绝的请求 <span class=\"en\">Requests refused by this collector since it "
          "started</span></h2><table>";
  for (int i = 1; i < kRejectionCount; ++i) {
    const char* name = RejectionName(static_cast<Rejection>(i));
    html += "<tr data-cause=\"" + std::string(name) + "\"><td>" + RejectionChinese(static_cast<Rejection>(i)) +
            " <span class=\"en\">" + name + "</span></td><td class=\"n\">" +
            std::to_string(s.rejected[static_cast<size_t>(i)]) + "</td></tr>";
  }
  html += "</table></section></body></html>\n";
  return html;
}

std::string RenderSummaryJson(const Summary& s) {
  Json::Value json(Json::objectValue);
  json["days"] = kDashboardDays;
  json["first_day"] = DayDate(s.firstDay);
  json["last_day"] = DayDate(s.lastDay);
  json["time_zone"] = "UTC+08:00";
  json["figures_computed_at"] = Json::Int64(s.computedAt);
  json["figures_age_seconds"] = Json::Int64(s.ageSeconds);
  Json::Value& perDay = json["per_day"] = Json::Value(Json::arrayValue);
  for (const DayFigures& d : s.days) {
    Json::Value day(Json::objectValue);
    day["date"] = DayDate(d.day);
    day["opened"] = Json::Int64(d.opened);
    day["quit"] = Json::Int64(d.quit);
    day["succeeded"] = Json::Int64(d.succeeded);
    day["failed"] = Json::Int64(d.failed);
    perDay.append(day);
  }
  json["opened"] = Json::Int64(s.opened);
  json["quit"] = Json::Int64(s.quit);
  json["succeeded"] = Json::Int64(s.succeeded);
  json["failed"] = Json::Int64(s.failed);
  json["activations"] = Json::Int64(s.activations());
  json["success_rate"] = s.successRate() < 0 ? Json::Value() : Json::Value(s.successRate());
  Json::Value& causes = json["failure_causes"] = Json::Value(Json::arrayValue);
  for (size_t i = 0; i < kFailureCauseCount; ++i) {
    Json::Value cause(Json::objectValue);
    cause["error"] = kFailureCauses[i].errorText;
    cause["meaning"] = kFailureCauses[i].english;
    cause["meaning_zh"] = kFailureCauses[i].chinese;
    cause["count"] = Json::Int64(s.failuresByCause[i]);
    causes.append(cause);
  }
  json["installations"] = Json::Int64(s.installations);
  Json::Value& releases = json["windows_versions"] = Json::Value(Json::arrayValue);
  for (const SubPlatformRow& row : s.subPlatforms) {
    Json::Value release(Json::objectValue);
    release["sub_platform"] = row.other ? Json::Value() : Json::Value(row.subPlatform);
    release["name"] = row.other ? "other" : SubPlatformEnglish(row.subPlatform);
    release["name_zh"] = row.other ? "其他" : SubPlatformChinese(row.subPlatform);
    release["installations"] = Json::Int64(row.installations);
    releases.append(release);
  }
  Json::Value& versions = json["versions"] = Json::Value(Json::arrayValue);
  for (const VersionFigures& v : s.versions) {
    Json::Value version(Json::objectValue);
    version["version"] = v.version;
    if (v.other) version["other"] = true;
    version["succeeded"] = Json::Int64(v.succeeded);
    version["failed"] = Json::Int64(v.failed);
    versions.append(version);
  }
  Json::Value& rejected = json["rejected_by_this_collector"] = Json::Value(Json::objectValue);
  for (int i = 1; i < kRejectionCount; ++i) {
    rejected[RejectionName(static_cast<Rejection>(i))] = Json::Int64(s.rejected[static_cast<size_t>(i)]);
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  // The only fraction is the success rate: four decimals, where the page shows a percentage with one.
  writer["precision"] = 4;
  writer["precisionType"] = "decimal";
  return Json::writeString(writer, json) + "\n";
}
