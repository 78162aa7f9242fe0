#include "datareport/report_builder.h"

#include "TarvoDataReport.pb.h"
#include "datareport/report_sealing.h"
#include "datareport/usage_events.h"
#include "tarvo_version.h"

namespace {

constexpr bool ErrorTextsFit() {
  for (const FailureCause& cause : kFailureCauses) {
    std::size_t length = 0;
    while (cause.errorText[length] != '\0') ++length;
    if (length > kMaxErrorTextBytes) return false;
  }
  return true;
}

// What this client sends stays within what the collector takes.
static_assert(sizeof TARVO_VERSION_TEXT - 1 <= kMaxVersionBytes, "the product version is longer than reports carry");
static_assert(ErrorTextsFit(), "a failure cause's error text is longer than reports carry");

}  // namespace

std::string BuildReport(uint32_t eventKey, const char* errorText, const char* uuid, int32_t subPlatform,
                        uint64_t timeStamp) {
  GOOGLE_PROTOBUF_VERIFY_VERSION;

  auto* userInfo = new TarvoProto::UserInfo();
  userInfo->set_uuid(uuid != nullptr ? uuid : "");
  userInfo->set_productid(TarvoProto::PI_Tarvo_ACTIVE_TOOL);
  userInfo->set_version(TARVO_VERSION_TEXT);
  userInfo->set_platformtype(TarvoProto::PT_win);
  userInfo->set_subplatform(static_cast<TarvoProto::SubPlatform>(subPlatform));

  auto* requestBase = new TarvoProto::RequestBase();
  requestBase->set_requestid(101);
  requestBase->set_serverid(1);
  requestBase->set_requestfunction("REQUEST_DATA_REPORT");

  TarvoProto::RequestDataReport report;
  report.set_allocated_requestbase(requestBase);
  report.set_allocated_userinfo(userInfo);

  TarvoProto::CommonEventObjectEx* event = report.add_commonexevents();
  event->set_timestamp(timeStamp);
  event->set_eventkey(eventKey);
  if (errorText != nullptr) {
    TarvoProto::BaseEventMap* entry = event->add_eventmaps();
    entry->set_datakey("error");
    entry->set_datavalue(errorText);
  }

  std::string serialised;
  report.SerializeToString(&serialised);
  return serialised;
}

std::string SealReportBody(const std::string& serialisedReport) {
  const std::string key(kReportSealingKey, kReportSealingKeyBytes);
  return Base64Encode(SealReport(serialisedReport, key));
}
