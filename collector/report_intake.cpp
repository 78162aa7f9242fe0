/*
 * Turns one request body into a StoredReport or the Rejection that refuses it. ReadReportBody caps
 * the size, opens the body into a RequestDataReport, checks that it has the single-event shape and
 * fields within their length limits, and then checks the event against the event table through
 * IsKnownEvent and FailureCauseOf. The uuid and version pass through StoredText, which uses
 * Utf8SequenceLength to keep valid UTF-8 and escape every other byte. RejectionName gives each
 * cause its label.
 */
#include "collector/report_intake.h"

#include <limits>

#include "TarvoDataReport.pb.h"
#include "datareport/report_opening.h"
#include "datareport/usage_events.h"

const char* RejectionName(Rejection cause) {
  switch (cause) {
    case Rejection::None: return "none";
    case Rejection::NotBase64: return "not_base64";
    case Rejection::BadLengthTrailer: return "bad_length_trailer";
    case Rejection::NotReport: return "not_report";
    case Rejection::UnknownEvent: return "unknown_event";
    case Rejection::FieldTooLong: return "field_too_long";
    case Rejection::TooLarge: return "too_large";
    case Rejection::BadHttp: return "bad_http";
    case Rejection::WrongPath: return "wrong_path";
    case Rejection::WrongMethod: return "wrong_method";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to Rejection.
  return "unknown";
}

int FailureCauseOf(const std::string& errorText) {
  for (size_t i = 0; i < kFailureCauseCount; ++i) {
    // The comparison is exact and case-sensitive, and the first matching entry gives the index.
    if (errorText == kFailureCauses[i].errorText) return static_cast<int>(i);
  }
  return -1;
}

bool IsKnownEvent(uint32_t event, bool hasErrorText, const std::string& errorText) {
  for (uint32_t plain : kEventsWithoutErrorText) {
    // An event of the plain list is known only when no error text came with it, not even an empty
    // one.
    if (event == plain) return !hasErrorText;
  }
  return event == kEventActivationFailed && hasErrorText && FailureCauseOf(errorText) >= 0;
}

namespace {

// Length of the valid UTF-8 sequence at p (at most left bytes), or 0 when there is none.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t length;
  uint32_t minimum;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, minimum = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, minimum = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  // Keeps the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  uint32_t code = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[i] & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, which is below 0x800), values past U+10FFFF and
  // UTF-16 surrogates.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string StoredText(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t length = Utf8SequenceLength(p + i, bytes.size() - i);
    // Doubling the backslash keeps escapes unambiguous: the byte 0x01 becomes \x01, while the four
    // input characters \x01 become \\x01.
    if (length == 1 && p[i] == '\\') {
      text += "\\\\";
    } else if (length == 0 || (length == 1 && (p[i] < 0x20 || p[i] == 0x7F))) {
      text += "\\x";
      text += kHex[p[i] >> 4];
      text += kHex[p[i] & 15];
      // An invalid or control byte is escaped on its own and decoding resumes at the next byte, so
      // one bad lead byte does not swallow the bytes after it.
      i += 1;
      continue;
    } else {
      text.append(bytes, i, length);
    }
    i += length;
  }
  return text;
}

Rejection ReadReportBody(const std::string& body, StoredReport& report) {
  if (body.size() > kMaxBodyBytes) return Rejection::TooLarge;
  TarvoProto::RequestDataReport message;
  switch (OpenReportBody(body, message)) {
    case OpenStatus::Opened: break;
    case OpenStatus::NotBase64: return Rejection::NotBase64;
    case OpenStatus::BadLengthTrailer: return Rejection::BadLengthTrailer;
    case OpenStatus::NotReport: return Rejection::NotReport;
  }
  // The shape every TarvoTool report has: one event with named values, at most one of them, and
  // that one named "error".
  if (message.commonevents_size() != 0 || message.commonexevents_size() != 1) return Rejection::NotReport;
  const TarvoProto::CommonEventObjectEx& event = message.commonexevents(0);
  if (event.eventmaps_size() > 1) return Rejection::NotReport;
  if (event.eventmaps_size() == 1 &&
      (event.eventmaps(0).datakey() != "error" || !event.eventmaps(0).has_datavalue())) {
    return Rejection::NotReport;
  }
  // The time stamp is cast to int64_t below, and a larger value would turn negative.
  if (event.timestamp() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Rejection::NotReport;

  const TarvoProto::UserInfo& user = message.userinfo();
  if (user.uuid().size() > kMaxUuidBytes || user.version().size() > kMaxVersionBytes ||
      (event.eventmaps_size() == 1 && event.eventmaps(0).datavalue().size() > kMaxErrorTextBytes)) {
    return Rejection::FieldTooLong;
  }

  report.event = event.eventkey();
  report.hasErrorText = event.eventmaps_size() == 1;
  report.errorText = report.hasErrorText ? event.eventmaps(0).datavalue() : std::string();
  // By this point event, hasErrorText and errorText of report are already written, even when the
  // report is rejected.
  if (!IsKnownEvent(report.event, report.hasErrorText, report.errorText)) return Rejection::UnknownEvent;
  report.uuid = StoredText(user.uuid());
  report.subPlatform = user.subplatform();
  report.clientTime = static_cast<int64_t>(event.timestamp());
  report.version = StoredText(user.version());
  return Rejection::None;
}
