// What the collector accepts: a request body opened into one stored report, or the cause of its
// rejection. Pure logic: no sockets, no database.
#pragma once

#include <cstdint>
#include <string>

#include "datareport/report_protocol.h"

// Why a request was refused. Each cause has its own counter and its own name in the summary.
enum class Rejection {
  None,
  NotBase64,         // 400: the body is not Base64 text
  BadLengthTrailer,  // 400: the decoded block is not a sealed block with a fitting length trailer
  NotReport,         // 400: the data is not a RequestDataReport of the shape TarvoTool sends
  UnknownEvent,      // 400: the event key with its error text is none of the known events
  FieldTooLong,      // 400: the uuid, the product version or the error text is longer than TarvoTool sends
  TooLarge,          // 400: the body is over kMaxBodyBytes
  BadHttp,           // 400: the request is not well-formed HTTP
  WrongPath,         // 404: no such page
  WrongMethod,       // 405: a known page with another method (keep it last: it ends the count)
};
constexpr int kRejectionCount = static_cast<int>(Rejection::WrongMethod) + 1;

constexpr size_t kMaxBodyBytes = 64 * 1024;

// A uuid, product version or error text longer than TarvoTool sends (kMaxUuidBytes and the others
// of datareport/report_protocol.h) comes from no real client: refused, nothing stored. The longest
// stored version: StoredText turns a byte into at most four characters.
constexpr size_t kMaxStoredVersionChars = 4 * kMaxVersionBytes;

// Stable, lower-case name of a cause: "not_base64", "bad_length_trailer", ...
const char* RejectionName(Rejection cause);

// One report as it is stored. No address of the sender is kept.
struct StoredReport {
  int64_t receivedAt = 0;  // seconds since 1970 UTC, the collector's clock
  uint32_t event = 0;
  bool hasErrorText = false;
  std::string errorText;   // as sent; only the failure causes' texts pass the event check
  std::string uuid;        // StoredText of the installation uuid
  int32_t subPlatform = 0;
  int64_t clientTime = 0;  // the event's time stamp, the client's clock
  std::string version;     // StoredText of the product version
};

// Opens a request body and checks it against the event table. On success fills every field of
// report but receivedAt and returns Rejection::None.
Rejection ReadReportBody(const std::string& body, StoredReport& report);

// True for the events TarvoTool raises (datareport/usage_events.h): those without an error text
// without one, and the activation failure with the error text of one of its failure causes.
bool IsKnownEvent(uint32_t event, bool hasErrorText, const std::string& errorText);

// The index in kFailureCauses of the cause with this error text, or -1.
int FailureCauseOf(const std::string& errorText);

// Text that any database column of text type takes: valid UTF-8 without control characters passes
// unchanged; a backslash becomes "\\", and each byte that is not part of valid UTF-8 or is a
// control character becomes "\xNN". Distinct byte strings stay distinct.
std::string StoredText(const std::string& bytes);
