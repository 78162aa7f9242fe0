// Fuzz target: Base64. The text of any bytes is checked against a reference decoder written here
// from RFC 4648: canonical form (length 4 * ceil(n / 3), padding only at the end, unused bits
// zero) and the bytes given back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "datareport/report_sealing.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "base64 fuzz: %s\n", what);
  std::abort();
}

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict decoder: refuses anything but canonical padded Base64.
bool Decode(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        if (!last || j < 2) return false;
        ++pad;
        v[j] = 0;
        continue;
      }
      if (pad > 0) return false;  // data after padding
      v[j] = Value(c);
      if (v[j] < 0) return false;
    }
    const std::uint32_t group = std::uint32_t(v[0]) << 18 | std::uint32_t(v[1]) << 12 | std::uint32_t(v[2]) << 6 | std::uint32_t(v[3]);
    out += static_cast<char>(group >> 16);
    if (pad < 2) out += static_cast<char>(group >> 8);
    if (pad < 1) out += static_cast<char>(group);
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) return false;  // non-zero unused bits
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = Base64Encode(bytes);
  if (text.size() != (size + 2) / 3 * 4) Fail("text length is not 4 * ceil(n / 3)");
  std::string decoded;
  if (!Decode(text, decoded)) Fail("text is not canonical Base64");
  if (decoded != bytes) Fail("decoding does not give the bytes back");
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildBase64Alphabet();
  return 0;
}
