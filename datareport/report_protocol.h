// The facts of the report protocol that TarvoTool and the statistics collector share: where a
// report is posted, the key that seals it, the longest field texts a client sends, and the port of
// the local test receiver. Everything else takes them from here: the client, the collector, the
// C++ tests and tools, the build (cmake/TarvoReportProtocol.cmake reads the lines below into
// report_protocol.json of the build folder, for the Python tests and tools), and seal_cli's
// "protocol" command, which prints them from the compiled values. Keep each fact on one line of the
// form below, a string without escapes, so that the build can read it.
#pragma once

#include <cstddef>
#include <cstdint>

// The request path of every report (an HTTP POST).
inline constexpr char kReportPath[] = "/pellimdatareport.php";

// The 16 bytes that seal every report (no terminator takes part).
inline constexpr char kReportSealingKey[] = "Kd8#wQ!2vR&m5z*T";
inline constexpr std::size_t kReportSealingKeyBytes = sizeof kReportSealingKey - 1;
static_assert(kReportSealingKeyBytes == 16, "XXTEA takes a key of 16 bytes");

// Where test builds of TarvoTool report, on 127.0.0.1 (unless the build says otherwise), and where
// the collector listens unless told otherwise.
inline constexpr std::uint16_t kTestReportPort = 18088;

// The client's buffer for the installation uuid: a stored value of up to 1,023 bytes plus its
// terminator, so odd registry data can make it longer than a GUID but never longer than that.
inline constexpr std::size_t kUuidBufferBytes = 1024;
// The longest texts a client sends, in bytes as sent. Longer values come from no real client.
inline constexpr std::size_t kMaxUuidBytes = kUuidBufferBytes - 1;
inline constexpr std::size_t kMaxVersionBytes = 32;    // the product version, e.g. "1.1.6"
inline constexpr std::size_t kMaxErrorTextBytes = 16;  // the error text of a failure cause
