// Line-oriented front end of the report core for the checks against independent tools. Each input
// line is one command; each gives one output line (hex or text):
//   seal <key hex> <data hex>        -> SealReport, hex
//   report <event key> <- | x<error hex>> <uuid hex> <subPlatform> <timeStamp> [<version hex>]
//                                    -> BuildReport (with another product version), hex
//   body <report hex>                -> SealReportBody, text
//   events                           -> the usage events as one JSON object: the keys by name
//                                       (opened, quit_before_success, activation_succeeded,
//                                       activation_failed), without_error_text (the keys raised
//                                       without one) and causes (error, chinese, english of each
//                                       failure cause of activation_failed, in the dashboard's order)
//   protocol                         -> the report protocol's facts as one JSON object: path,
//                                       key_hex, test_port, max_uuid_bytes, max_version_bytes,
//                                       max_error_text_bytes
// With arguments, they are the one command to run (for runs without a standard input, as under
// Wine); without, the commands are read from the standard input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "TarvoDataReport.pb.h"
#include "datareport/report_builder.h"
#include "datareport/report_protocol.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "datareport/usage_events.h"
#include "text_forms.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs one command line; false for an unknown command.
bool Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "seal") {
    std::string key, data;
    in >> key >> data;
    std::cout << Hex(SealReport(FromHex(data), FromHex(key))) << '\n';
  } else if (command == "report") {
    std::string error, uuid;
    uint32_t eventKey = 0;
    int32_t subPlatform = 0;
    uint64_t timeStamp = 0;
    std::string version;
    in >> eventKey >> error >> uuid >> subPlatform >> timeStamp >> version;
    const std::string errorText = FromHex(error.substr(1));
    std::string report = BuildReport(eventKey, error == "-" ? nullptr : errorText.c_str(), FromHex(uuid).c_str(),
                                     subPlatform, timeStamp);
    if (!version.empty()) {
      TarvoProto::RequestDataReport message;
      message.ParseFromString(report);
      message.mutable_userinfo()->set_version(FromHex(version));
      report = message.SerializeAsString();
    }
    std::cout << Hex(report) << '\n';
  } else if (command == "body") {
    std::string report;
    in >> report;
    std::cout << SealReportBody(FromHex(report)) << '\n';
  } else if (command == "events") {
    std::cout << "{\"opened\": " << kEventOpened << ", \"quit_before_success\": " << kEventQuitBeforeSuccess
              << ", \"activation_succeeded\": " << kEventActivationSucceeded
              << ", \"activation_failed\": " << kEventActivationFailed << ", \"without_error_text\": [";
    const char* separator = "";
    for (uint32_t event : kEventsWithoutErrorText) {
      std::cout << separator << event;
      separator = ", ";
    }
    std::cout << "], \"causes\": [";
    separator = "";
    for (const FailureCause& cause : kFailureCauses) {
      std::cout << separator << "{\"error\": " << JsonText(cause.errorText) << ", \"chinese\": "
                << JsonText(cause.chinese) << ", \"english\": " << JsonText(cause.english) << '}';
      separator = ", ";
    }
    std::cout << "]}\n";
  } else if (command == "protocol") {
    std::cout << "{\"path\": " << JsonText(kReportPath) << ", \"key_hex\": \""
              << Hex(std::string(kReportSealingKey, kReportSealingKeyBytes))
              << "\", \"test_port\": " << kTestReportPort
              << ", \"max_uuid_bytes\": " << kMaxUuidBytes << ", \"max_version_bytes\": " << kMaxVersionBytes
              << ", \"max_error_text_bytes\": " << kMaxErrorTextBytes << "}\n";
  } else if (!command.empty()) {
    std::cerr << "seal_cli: unknown command " << command << '\n';
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterReportSchema();
  BuildBase64Alphabet();
  std::ios::sync_with_stdio(false);
  if (argc > 1) {
    std::string line = argv[1];
    for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
    return Run(line) ? 0 : 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!Run(line)) return 2;
  }
  std::cout.flush();
  return 0;
}
