// Building one usage report: the serialised RequestDataReport of an event, and the sealed Base64
// body that is posted. Free of Win32; also built natively.
#pragma once

#include <cstdint>
#include <string>

#include "datareport/report_protocol.h"

// Checks the protobuf library version, then builds and serialises the RequestDataReport of one
// event: the fixed request header, the client identity (uuid as stored, whatever bytes it holds;
// subPlatform, a SubPlatform value, written also when it is 0), and one event with timeStamp (seconds since 1970 UTC)
// and eventKey. errorText, when not null (an empty text counts), adds the one "error" entry.
std::string BuildReport(uint32_t eventKey, const char* errorText, const char* uuid, int32_t subPlatform,
                        uint64_t timeStamp);

// The request body of a serialised report: sealed with kReportSealingKey, then Base64 text.
// Needs Base64Alphabet to be built.
std::string SealReportBody(const std::string& serialisedReport);
