// Sealing, Base64 and the byte layout of a built report. The independent cipher and decoder
// checks live in check_report_peers.py; these tests pin the conventions and the exact bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TarvoDataReport.pb.h"
#include "datareport/report_builder.h"
#include "datareport/report_protocol.h"
#include "datareport/report_schema.h"
#include "datareport/report_sealing.h"
#include "text_forms.h"

namespace {

const std::string kKey(kReportSealingKey, kReportSealingKeyBytes);
const char kUuid[] = "0123ABCD-4567-89EF-0123-456789ABCDEF";
const uint64_t kFiveByteTime = 1700000000;  // 2023-11-14, five varint bytes

class ReportCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterReportSchema();
    BuildBase64Alphabet();
  }
};

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The published XXTEA decryption, written out here so that the block layout can be read back.
std::string Decrypt(std::string block, const std::string& key) {
  uint32_t k[4] = {};
  std::memcpy(k, key.data(), key.size() < 16 ? key.size() : 16);
  const uint32_t n = static_cast<uint32_t>(block.size() / 4);
  std::vector<uint32_t> v(n);
  std::memcpy(v.data(), block.data(), block.size());
  uint32_t rounds = 6 + 52 / n;
  uint32_t sum = rounds * 0x9E3779B9u;
  uint32_t y = v[0], z;
  while (rounds-- > 0) {
    const uint32_t e = (sum >> 2) & 3;
    for (uint32_t p = n; p-- > 0;) {
      z = v[p > 0 ? p - 1 : n - 1];
      const uint32_t mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
      y = v[p] -= mx;
    }
    sum -= 0x9E3779B9u;
  }
  std::memcpy(&block[0], v.data(), block.size());
  return block;
}

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST_F(ReportCore, Base64AlphabetIsTheStandardOne) {
  EXPECT_EQ(std::string(Base64Alphabet), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(std::strlen(Base64Alphabet), 64u);
  EXPECT_EQ(Base64Alphabet[62], '+');
  EXPECT_EQ(Base64Alphabet[63], '/');
  BuildBase64Alphabet();  // building again changes nothing
  EXPECT_EQ(std::strlen(Base64Alphabet), 64u);
}

TEST_F(ReportCore, Base64EncodeMatchesTheRfcVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {Bytes({0xFB, 0xFF, 0xBF}), "+/+/"}, {Bytes({0, 0, 0}), "AAAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.first), c.second) << Hex(c.first);
}

TEST_F(ReportCore, FixedVectors) {
  EXPECT_EQ(Hex(SealReport("abc", kKey)), "2258865473fc6b6b");
  EXPECT_EQ(Base64Encode(SealReport("a", kKey)), "M6xJfSBlXaQ=");
}

TEST_F(ReportCore, SealedBlockLayoutBeforeEncryption) {
  struct Case {
    std::string data;
    std::string block;
  };
  const Case cases[] = {
      {"abc", Bytes({0x61, 0x62, 0x63, 0, 3, 0, 0, 0})},
      {"abcd", Bytes({0x61, 0x62, 0x63, 0x64, 4, 0, 0, 0})},
      {"abcde", Bytes({0x61, 0x62, 0x63, 0x64, 0x65, 0, 0, 0, 5, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    const std::string sealed = SealReport(c.data, kKey);
    EXPECT_EQ(Hex(Decrypt(sealed, kKey)), Hex(c.block)) << c.data;
  }
  for (size_t length = 1; length <= 9; ++length) {
    const std::string sealed = SealReport(std::string(length, 'x'), kKey);
    EXPECT_EQ(sealed.size() % 4, 0u);
    EXPECT_GE(sealed.size(), length + 4);
    EXPECT_LE(sealed.size(), length + 7);
  }
}

TEST_F(ReportCore, SealBlockSizeQueryCapacityAndBadArguments) {
  const std::string data = "abcde";  // T = 12
  uint8_t out[16];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(SealBlock(U8(data), 5, U8(kKey), 16, nullptr, 0), 12);
  EXPECT_EQ(SealBlock(U8(data), 5, U8(kKey), 16, out, 11), -1);
  EXPECT_EQ(SealBlock(nullptr, 5, U8(kKey), 16, out, 16), -1);
  EXPECT_EQ(SealBlock(U8(data), 0, U8(kKey), 16, out, 16), -1);
  EXPECT_EQ(SealBlock(U8(data), -1, U8(kKey), 16, out, 16), -1);
  EXPECT_EQ(SealBlock(U8(data), 5, nullptr, 16, out, 16), -1);
  EXPECT_EQ(SealBlock(U8(data), 5, U8(kKey), 0, out, 16), -1);
  EXPECT_EQ(SealBlock(U8(data), 0x7FFFFFFF, U8(kKey), 16, nullptr, 0), -1);  // T not countable
  for (uint8_t b : out) EXPECT_EQ(b, 0xAA);  // failures and size queries write nothing

  EXPECT_EQ(SealBlock(U8(data), 5, U8(kKey), 16, out, 12), 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 12), SealReport(data, kKey));
  EXPECT_EQ(out[12], 0xAA);  // nothing behind T

  EXPECT_EQ(SealReport("", kKey), "");
  EXPECT_EQ(SealReport("abc", ""), "");
}

TEST_F(ReportCore, SealBlockWorksInPlace) {
  const std::string data = "in place sealing of a report";
  std::vector<uint8_t> buffer(data.begin(), data.end());
  buffer.resize(data.size() + 7, 0xEE);
  const int32_t total = SealBlock(buffer.data(), static_cast<int32_t>(data.size()), U8(kKey), 16, buffer.data(),
                                  static_cast<int32_t>(buffer.size()));
  ASSERT_EQ(total, 32);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + total), SealReport(data, kKey));
}

TEST_F(ReportCore, KeyIsZeroPaddedAndCutAtSixteenBytes) {
  const std::string data = "key handling";
  EXPECT_EQ(SealReport(data, "short"), SealReport(data, std::string("short") + std::string(11, '\0')));
  EXPECT_EQ(SealReport(data, kKey + "and more"), SealReport(data, kKey));
  EXPECT_NE(SealReport(data, "short"), SealReport(data, kKey));
}

TEST_F(ReportCore, EncryptBlockConventions) {
  const std::string data = "abcde";  // P = 8
  uint8_t out[8];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(EncryptBlock(U8(data), 5, U8(kKey), 16, nullptr, 0), 8);
  EXPECT_EQ(EncryptBlock(U8(data), 5, U8(kKey), 16, out, 7), -1);
  EXPECT_EQ(EncryptBlock(U8(data), 5, nullptr, 16, out, 8), -1);
  // One word is below the cipher's minimum block: refused rather than passed through unencrypted.
  EXPECT_EQ(EncryptBlock(U8(data), 4, U8(kKey), 16, out, 8), -1);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAA);
  ASSERT_EQ(EncryptBlock(U8(data), 5, U8(kKey), 16, out, 8), 8);
  EXPECT_EQ(Hex(Decrypt(std::string(reinterpret_cast<char*>(out), 8), kKey)), Hex(Bytes({0x61, 0x62, 0x63, 0x64, 0x65, 0, 0, 0})));
}

// The 27 bytes of the request header that begin every report, and the userInfo that follows.
std::string HeaderBytes() { return Bytes({0x0A, 0x19, 0x08, 0x65, 0x10, 0x01, 0x1A, 0x13}) + "REQUEST_DATA_REPORT"; }

std::string UserInfoBytes(const std::string& subPlatform) {
  return Bytes({0x0A, 0x24}) + kUuid + Bytes({0x10, 0x83, 0x01, 0x1A, 0x05}) + "1.1.6" + Bytes({0x30, 0x67, 0x38}) +
         subPlatform;
}

TEST_F(ReportCore, ReportBytesAreExact) {
  const std::string event = Bytes({0x08, 0x80, 0xE2, 0xCF, 0xAA, 0x06, 0x10, 0xEB, 0x07}) +
                            Bytes({0x1A, 0x0A, 0x0A, 0x05}) + "error" + Bytes({0x12, 0x01}) + "3";
  ASSERT_EQ(event.size(), 21u);
  const std::string userInfo = UserInfoBytes(Bytes({0xF5, 0x07}));
  ASSERT_EQ(userInfo.size(), 53u);
  const std::string expected = HeaderBytes() + Bytes({0x12, 53}) + userInfo + Bytes({0x22, 21}) + event;

  const std::string report = BuildReport(1003, "3", kUuid, TarvoProto::SPT_win_10_64, kFiveByteTime);
  EXPECT_EQ(HeaderBytes().size(), 27u);
  EXPECT_EQ(Hex(report), Hex(expected));
  EXPECT_EQ(report.size(), 105u);

  const std::string sealed = SealReport(report, kKey);
  EXPECT_EQ(sealed.size(), 112u);
  const std::string body = SealReportBody(report);
  EXPECT_EQ(body, Base64Encode(sealed));
  EXPECT_EQ(body.size(), 152u);
  EXPECT_EQ(body.substr(150), "==");
}

TEST_F(ReportCore, EventShapesOnTheWire) {
  // Without an error text the event holds only fields 1 and 2; subPlatform 0 is still written
  // (a 52-byte userInfo).
  const std::string bare = BuildReport(1000, nullptr, kUuid, TarvoProto::SPT_None, 5);
  const std::string bareEvent = Bytes({0x08, 0x05, 0x10, 0xE8, 0x07});
  EXPECT_EQ(Hex(bare), Hex(HeaderBytes() + Bytes({0x12, 52}) + UserInfoBytes(Bytes({0x00})) +
                           Bytes({0x22, 5}) + bareEvent));

  // An empty error text is present: one "error" entry with an empty value.
  const std::string empty = BuildReport(1003, "", kUuid, TarvoProto::SPT_win_7_64, 5);
  const std::string emptyEvent = Bytes({0x22, 16, 0x08, 0x05, 0x10, 0xEB, 0x07, 0x1A, 0x09, 0x0A, 0x05}) + "error" +
                                 Bytes({0x12, 0x00});
  ASSERT_GT(empty.size(), emptyEvent.size());
  EXPECT_EQ(Hex(empty.substr(empty.size() - emptyEvent.size())), Hex(emptyEvent));
}

TEST_F(ReportCore, ParsedBackReportHasExactlyTheSetFields) {
  const std::string report = BuildReport(1003, "4", kUuid, TarvoProto::SPT_win_8_1_64, kFiveByteTime);
  TarvoProto::RequestDataReport parsed;
  ASSERT_TRUE(parsed.ParseFromString(report));
  EXPECT_TRUE(parsed.IsInitialized());

  const auto& base = parsed.requestbase();
  EXPECT_EQ(base.requestid(), 101);
  EXPECT_EQ(base.serverid(), 1);
  EXPECT_EQ(base.requestfunction(), "REQUEST_DATA_REPORT");
  EXPECT_FALSE(base.has_requesttype());

  const auto& user = parsed.userinfo();
  EXPECT_EQ(user.uuid(), kUuid);
  EXPECT_EQ(user.productid(), TarvoProto::PI_Tarvo_ACTIVE_TOOL);
  EXPECT_EQ(user.version(), "1.1.6");
  EXPECT_EQ(user.platformtype(), TarvoProto::PT_win);
  EXPECT_EQ(user.subplatform(), TarvoProto::SPT_win_8_1_64);
  EXPECT_FALSE(user.has_buildno());
  EXPECT_EQ(user.ByteSizeLong(), 53u);  // nothing else set

  EXPECT_EQ(parsed.commonevents_size(), 0);
  ASSERT_EQ(parsed.commonexevents_size(), 1);
  const auto& event = parsed.commonexevents(0);
  EXPECT_EQ(event.timestamp(), kFiveByteTime);
  EXPECT_EQ(event.eventkey(), 1003u);
  ASSERT_EQ(event.eventmaps_size(), 1);
  EXPECT_EQ(event.eventmaps(0).datakey(), "error");
  EXPECT_EQ(event.eventmaps(0).datavalue(), "4");
  EXPECT_TRUE(parsed.unknown_fields().empty());
}

TEST_F(ReportCore, UuidBytesAreSentAsStored) {
  const std::string odd = "\xC3\x28\xFF raw";  // not UTF-8
  const std::string report = BuildReport(1000, nullptr, odd.c_str(), TarvoProto::SPT_win_10_64, 1);
  EXPECT_NE(report.find(Bytes({0x0A, static_cast<int>(odd.size())}) + odd), std::string::npos);
}

TEST_F(ReportCore, SchemaIsRegisteredWithItsImport) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  const google::protobuf::FileDescriptor* file = pool->FindFileByName("TarvoDataReport.proto");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), "TarvoProto");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "TarvoPBBase.proto");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
  EXPECT_EQ(pool->FindMessageTypeByName("TarvoProto.UserInfo")->FindFieldByName("version")->default_value_string(),
            "0.0");
}

TEST(SubPlatform, VersionTable) {
  struct Row {
    uint32_t major, minor;
    int32_t bits32, bits64;
  };
  const Row rows[] = {
      {5, 1, 1007, 1014}, {5, 2, 1015, 1016}, {6, 0, 1017, 1018}, {6, 1, 1008, 1009},
      {6, 2, 1010, 1011}, {6, 3, 1019, 1020}, {10, 0, 1012, 1013},
      {6, 4, 2000, 2000}, {11, 0, 2000, 2000}, {5, 0, 2000, 2000}, {10, 1, 2000, 2000}, {0, 0, 2000, 2000},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SubPlatformForVersion(r.major, r.minor, false), r.bits32) << r.major << "." << r.minor;
    EXPECT_EQ(SubPlatformForVersion(r.major, r.minor, true), r.bits64) << r.major << "." << r.minor;
  }
}

}  // namespace
