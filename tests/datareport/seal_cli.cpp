// Line-oriented front end of the report core for the checks against independent tools. Each input
// line is one command; each gives one output line (hex or text):
//   seal <key hex> <data hex>        -> SealReport, hex
//   report <event key> <- | x<error hex>> <uuid hex> <subPlatform> <timeStamp> [<version hex>]
//                                    -> BuildReport (with another product version), hex
//   body <report hex>                -> SealReportBody, text
//   events                           -> every usage event TarvoTool raises, as pairs of
//                                       <event key> <- | x<error hex>>, on one line
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "TarvoDataReport.pb.h"
#include "datareport/report_builder.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "datareport/usage_events.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

int main() {
  RegisterReportSchema();
  BuildBase64Alphabet();
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "seal") {
      std::string key, data;
      in >> key >> data;
      std::cout << ToHex(SealReport(FromHex(data), FromHex(key))) << '\n';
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
      std::cout << ToHex(report) << '\n';
    } else if (command == "body") {
      std::string report;
      in >> report;
      std::cout << SealReportBody(FromHex(report)) << '\n';
    } else if (command == "events") {
      for (uint32_t event : kEventsWithoutErrorText) std::cout << event << " - ";
      for (const FailureCause& cause : kFailureCauses) {
        std::cout << kEventActivationFailed << " x" << ToHex(cause.errorText) << ' ';
      }
      std::cout << '\n';
    } else if (!command.empty()) {
      std::cerr << "seal_cli: unknown command " << command << '\n';
      return 2;
    }
  }
  std::cout.flush();
  return 0;
}
