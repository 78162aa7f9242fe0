// Fuzz target: opening request bodies. Each input is tried twice: as a request body as it arrives
// (any bytes: Base64, decryption, trailer, parsing and the event check must refuse it cleanly or
// accept it), and as report data sealed by our own sender, which must always open again to the
// same bytes. A body that is accepted must stay accepted, with the same fields, after it is built
// and sealed again from what was read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TarvoDataReport.pb.h"
#include "collector/report_intake.h"
#include "datareport/report_builder.h"
#include "datareport/report_opening.h"
#include "datareport/report_protocol.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "report opening fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(input), size);

  StoredReport report;
  const Rejection cause = ReadReportBody(bytes, report);
  if (cause == Rejection::None) {
    if (!IsKnownEvent(report.event, report.hasErrorText, report.errorText)) Fail("an unknown event was accepted");
    TarvoProto::RequestDataReport message;
    if (OpenReportBody(bytes, message) != OpenStatus::Opened) Fail("accepted body does not open");
    const std::string again = SealReportBody(BuildReport(report.event, report.hasErrorText ? report.errorText.c_str() : nullptr,
                                                         message.userinfo().uuid().c_str(), report.subPlatform,
                                                         static_cast<uint64_t>(report.clientTime)));
    StoredReport reread;
    // A uuid with a zero byte is cut there by the sender; compare only what the sender can carry.
    if (message.userinfo().uuid().find('\0') == std::string::npos) {
      if (ReadReportBody(again, reread) != Rejection::None) Fail("a rebuilt report is refused");
      if (reread.event != report.event || reread.errorText != report.errorText || reread.uuid != report.uuid ||
          reread.subPlatform != report.subPlatform || reread.clientTime != report.clientTime) {
        Fail("a rebuilt report reads differently");
      }
    }
  } else if (cause == Rejection::TooLarge && size <= kMaxBodyBytes) {
    Fail("a body within the limit counted as too large");
  }

  if (!bytes.empty()) {
    const std::string key(kReportSealingKey, kReportSealingKeyBytes);
    std::string data;
    if (!UnsealReport(SealReport(bytes, key), key, data) || data != bytes) Fail("sealed data does not open again");
    TarvoProto::RequestDataReport message;
    const OpenStatus status = OpenReportBody(SealReportBody(bytes), message);
    if (status != OpenStatus::Opened && status != OpenStatus::NotReport) Fail("our own sealed body fails to decode");
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterReportSchema();
  BuildBase64Alphabet();
  return 0;
}
