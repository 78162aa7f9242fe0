// The receiving side of a report: strict Base64 decoding, decryption, the trailer check and
// parsing, each against what the sending side (report_builder, report_sealing) produces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TarvoDataReport.pb.h"
#include "datareport/report_builder.h"
#include "datareport/report_opening.h"
#include "datareport/report_protocol.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"

namespace {

const std::string kKey(kReportSealingKey, kReportSealingKeyBytes);

class ReportOpening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterReportSchema();
    BuildBase64Alphabet();
  }
};

// A block of whole words, with the given plain content, encrypted under the report key: lets a
// test choose any trailer and padding.
std::string EncryptedBlock(const std::string& plain) {
  std::string block = plain;
  auto* bytes = reinterpret_cast<uint8_t*>(&block[0]);
  EXPECT_EQ(EncryptBlock(bytes, static_cast<int32_t>(block.size()), reinterpret_cast<const uint8_t*>(kKey.data()), 16,
                         bytes, static_cast<int32_t>(block.size())),
            static_cast<int32_t>(block.size()));
  return block;
}

std::string Trailer(uint32_t length) {
  std::string t(4, '\0');
  for (int i = 0; i < 4; ++i) t[i] = static_cast<char>(length >> (8 * i));
  return t;
}

TEST_F(ReportOpening, EveryEventRoundTripsThroughTheBody) {
  struct Case {
    uint32_t event;
    const char* error;
    std::string uuid;
    int32_t subPlatform;
    uint64_t time;
  };
  const Case cases[] = {
      {1000, nullptr, "0123ABCD-4567-89EF-0123-456789ABCDEF", 1013, 1700000000},
      {1003, "7", "0123ABCD-4567-89EF-0123-456789ABCDEF", 0, 1},
      {1003, "", std::string("\xff\x00uuid\x80", 7), 2000, 0xFFFFFFFFFFFFull},  // raw registry bytes
      {1002, nullptr, "", 1008, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    const std::string body = SealReportBody(BuildReport(c.event, c.error, c.uuid.c_str(), c.subPlatform, c.time));
    TarvoProto::RequestDataReport report;
    ASSERT_EQ(OpenReportBody(body, report), OpenStatus::Opened);
    // BuildReport takes a zero-terminated uuid: the bytes up to the first zero.
    EXPECT_EQ(report.userinfo().uuid(), std::string(c.uuid.c_str()));
    EXPECT_EQ(report.userinfo().version(), "1.1.6");
    EXPECT_EQ(report.userinfo().subplatform(), c.subPlatform);
    ASSERT_EQ(report.commonexevents_size(), 1);
    const auto& event = report.commonexevents(0);
    EXPECT_EQ(event.eventkey(), c.event);
    EXPECT_EQ(event.timestamp(), c.time);
    ASSERT_EQ(event.eventmaps_size(), c.error ? 1 : 0);
    if (c.error) {
      EXPECT_EQ(event.eventmaps(0).datavalue(), c.error);
    }
  }
}

TEST_F(ReportOpening, Base64DecodeInvertsTheEncoderForEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    std::string decoded;
    ASSERT_TRUE(Base64Decode(Base64Encode(bytes), decoded)) << i;
    EXPECT_EQ(decoded, bytes);
    bytes += static_cast<char>(i * 37 + 200);
  }
  std::string out;
  EXPECT_TRUE(Base64Decode("Zm9vYmE=", out));
  EXPECT_EQ(out, "fooba");
}

TEST_F(ReportOpening, Base64DecodeRefusesAnythingButCanonicalText) {
  const char* const refused[] = {
      "Zg=",        // not a multiple of four
      "Zg==Zg==",   // padding before the end
      "Z===",       // too much padding
      "Zh==",       // unused bits set
      "Zm9=",       // unused bits set (one "=")
      "Zm9v\n",     // line break
      " Zm9v",      // blank
      "Zm-v",       // URL-safe alphabet
      "Zm9v====",   // a group of padding only
      "Zm\x80v",    // a byte above 127
  };
  for (const char* text : refused) {
    std::string out;
    EXPECT_FALSE(Base64Decode(text, out)) << text;
  }
}

TEST_F(ReportOpening, DecryptBlockUndoesEncryptBlock) {
  const std::string longKey = kKey + "ignored beyond sixteen";
  for (int32_t length = 8; length <= 64; length += 4) {
    std::string plain(static_cast<size_t>(length), '\0');
    for (int32_t i = 0; i < length; ++i) plain[i] = static_cast<char>(i * 11 + length);
    std::string block = EncryptedBlock(plain);
    ASSERT_NE(block, plain);
    auto* bytes = reinterpret_cast<uint8_t*>(&block[0]);
    ASSERT_EQ(DecryptBlock(bytes, length, reinterpret_cast<const uint8_t*>(longKey.data()),
                           static_cast<int32_t>(longKey.size())),
              length);
    EXPECT_EQ(block, plain) << length;
  }
  uint8_t block[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto* key = reinterpret_cast<const uint8_t*>(kKey.data());
  EXPECT_EQ(DecryptBlock(block, 4, key, 16), -1);   // one word
  EXPECT_EQ(DecryptBlock(block, 10, key, 16), -1);  // not whole words
  EXPECT_EQ(DecryptBlock(block, 12, nullptr, 16), -1);
  EXPECT_EQ(DecryptBlock(nullptr, 12, key, 16), -1);
  EXPECT_EQ(block[0], 1);  // untouched
}

TEST_F(ReportOpening, UnsealChecksTheTrailerAndPadding) {
  std::string data;
  ASSERT_TRUE(UnsealReport(SealReport("abcde", kKey), kKey, data));
  EXPECT_EQ(data, "abcde");

  struct Case {
    const char* what;
    std::string plain;
  };
  const std::string five = std::string("abcde\0\0\0", 8);
  const Case refused[] = {
      {"length beyond the block", five + Trailer(9)},
      {"more than three bytes of padding", five + Trailer(4)},
      {"length zero", std::string(4, '\0') + Trailer(0)},
      {"padding not zero", std::string("abcde\0x\0", 8) + Trailer(5)},
      {"huge length", five + Trailer(0xFFFFFFFFu)},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(UnsealReport(EncryptedBlock(c.plain), kKey, data)) << c.what;
  }
  EXPECT_FALSE(UnsealReport("", kKey, data));
  EXPECT_FALSE(UnsealReport("abcd", kKey, data));
  EXPECT_FALSE(UnsealReport("abcdefghij", kKey, data));
  EXPECT_FALSE(UnsealReport(SealReport("abcde", kKey), "another key", data));
}

TEST_F(ReportOpening, OpenReportBodyNamesTheStepThatFailed) {
  TarvoProto::RequestDataReport partial;  // requestBase and userInfo missing
  partial.add_commonexevents()->set_eventkey(1000);
  partial.mutable_commonexevents(0)->set_timestamp(1);
  const std::string good = SealReportBody(BuildReport(1000, nullptr, "u", 1013, 1));

  const std::pair<std::string, OpenStatus> cases[] = {
      {good, OpenStatus::Opened},
      {"not base64!", OpenStatus::NotBase64},
      {"", OpenStatus::BadLengthTrailer},
      {Base64Encode("abcd"), OpenStatus::BadLengthTrailer},
      {Base64Encode(EncryptedBlock(std::string("abcd") + Trailer(7))), OpenStatus::BadLengthTrailer},
      {SealReportBody("not a protobuf message"), OpenStatus::NotReport},
      {SealReportBody(partial.SerializePartialAsString()), OpenStatus::NotReport},
      {good.substr(0, good.size() - 4), OpenStatus::BadLengthTrailer},
  };
  for (const auto& c : cases) {
    TarvoProto::RequestDataReport report;
    EXPECT_EQ(OpenReportBody(c.first, report), c.second) << c.first;
  }
}

}  // namespace
