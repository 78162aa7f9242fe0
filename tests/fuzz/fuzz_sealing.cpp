// Fuzz target: sealing. The first input byte picks a key length (0-31), the next bytes are the key,
// the rest is the data. The sealed block is opened again with an XXTEA decryption written here from
// the published algorithm (not the encryption's code run backwards): it must give back the data,
// zero padding to whole words, and the data's length in the trailing word. The size query, sealing
// in place and sealing with the report key must agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datareport/report_builder.h"
#include "datareport/report_protocol.h"
#include "datareport/report_sealing.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "sealing fuzz: %s\n", what);
  std::abort();
}

// Corrected Block TEA (XXTEA) decryption of n >= 2 words v under the 128-bit key k, as published
// by Wheeler and Needham (the reference "btea" with a negative word count).
void XxteaDecrypt(std::uint32_t* v, std::uint32_t n, const std::uint32_t k[4]) {
  const std::uint32_t delta = 0x9E3779B9u;
  std::uint32_t rounds = 6 + 52 / n;
  std::uint32_t sum = rounds * delta;
  std::uint32_t y = v[0], z;
  do {
    const std::uint32_t e = (sum >> 2) & 3;
    std::uint32_t p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
      y = v[p];
    }
    z = v[n - 1];
    v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
    y = v[0];
    sum -= delta;
  } while (--rounds);
}

std::uint32_t Word(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Opens a sealed block and returns the data it carries; fails the run when the block is malformed.
std::string Open(const std::string& sealed, const std::string& key) {
  if (sealed.size() < 8 || sealed.size() % 4 != 0) Fail("sealed block is not whole words, or below two");
  std::uint8_t keyBytes[16] = {};
  std::memcpy(keyBytes, key.data(), key.size() < 16 ? key.size() : 16);
  const std::uint32_t k[4] = {Word(keyBytes), Word(keyBytes + 4), Word(keyBytes + 8), Word(keyBytes + 12)};
  std::vector<std::uint32_t> words(sealed.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = Word(reinterpret_cast<const std::uint8_t*>(sealed.data()) + 4 * i);
  XxteaDecrypt(words.data(), static_cast<std::uint32_t>(words.size()), k);
  std::string plain(sealed.size(), '\0');
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) plain[4 * i + b] = static_cast<char>(words[i] >> (8 * b));
  }
  const std::uint32_t length = words.back();
  const std::size_t body = plain.size() - 4;
  if (length > body || body - length > 3) Fail("length trailer does not fit the block");
  for (std::size_t i = length; i < body; ++i) {
    if (plain[i] != '\0') Fail("padding is not zero");
  }
  return plain.substr(0, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t keyLength = input[0] & 31;
  if (size < 1 + keyLength) return 0;
  const std::string key(reinterpret_cast<const char*>(input + 1), keyLength);
  const std::string data(reinterpret_cast<const char*>(input + 1 + keyLength), size - 1 - keyLength);

  const std::string sealed = SealReport(data, key);
  if (data.empty() || key.empty()) {
    if (!sealed.empty()) Fail("sealed without data or key");
    return 0;
  }
  const std::size_t expectedSize = ((data.size() + 3) & ~std::size_t{3}) + 4;
  if (sealed.size() != expectedSize) Fail("sealed size is not the padded length plus the trailer");
  if (Open(sealed, key) != data) Fail("opening the sealed block does not give the data back");

  // The size query names the same size; sealing in place gives the same bytes.
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  const auto* k = reinterpret_cast<const std::uint8_t*>(key.data());
  const std::int32_t n = static_cast<std::int32_t>(data.size());
  const std::int32_t kn = static_cast<std::int32_t>(key.size());
  if (SealBlock(in, n, k, kn, nullptr, 0) != static_cast<std::int32_t>(expectedSize)) Fail("size query differs");
  std::vector<std::uint8_t> buffer(expectedSize, 0xA5);
  std::memcpy(buffer.data(), data.data(), data.size());
  if (SealBlock(buffer.data(), n, k, kn, buffer.data(), static_cast<std::int32_t>(expectedSize) - 1) != -1) {
    Fail("a buffer one byte short was accepted");
  }
  if (SealBlock(buffer.data(), n, k, kn, buffer.data(), static_cast<std::int32_t>(expectedSize)) !=
      static_cast<std::int32_t>(expectedSize)) {
    Fail("sealing in place failed");
  }
  if (std::memcmp(buffer.data(), sealed.data(), expectedSize) != 0) Fail("sealing in place gives other bytes");

  // The request body: the report key, then Base64 of the block.
  const std::string reportKey(kReportSealingKey, kReportSealingKeyBytes);
  if (SealReportBody(data) != Base64Encode(SealReport(data, reportKey))) Fail("report body differs");
  if (Open(SealReport(data, reportKey), reportKey) != data) Fail("report key round trip failed");
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildBase64Alphabet();
  return 0;
}
