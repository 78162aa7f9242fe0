// Sealing of a serialised usage report: a length trailer, XXTEA encryption in place, and Base64
// text for the request body. Free of Win32; also built natively.
#pragma once

#include <cstdint>
#include <string>

// The standard Base64 alphabet (64 characters and a terminating zero), built once at start-up by
// BuildBase64Alphabet and only read afterwards. It is a plain array: it needs no constructor, so
// it can be filled before any other initialiser of the program runs, and it has no destructor, so
// a report thread still encoding while the process exits never reads freed storage.
extern char Base64Alphabet[65];

// Fills Base64Alphabet from the ranges "AZaz09" followed by "+/". Repeating it changes nothing.
void BuildBase64Alphabet();

// Appends the 32-bit little-endian length trailer behind the inLength bytes of in (padded with
// zero bytes to whole words) and encrypts the block of T = ((inLength + 3) & ~3) + 4 bytes into
// out with XXTEA under key (zero-padded to 16 bytes; only the first 16 bytes of a longer key take
// part). Returns T; with out absent only T (a size query). Returns -1 when in or key is absent,
// a length is 0 or less, inLength is too large for T to be counted, or outCapacity < T; out is
// then untouched. out may be the same storage as in.
int32_t SealBlock(const uint8_t* in, int32_t inLength, const uint8_t* key, int32_t keyLength,
                  uint8_t* out, int32_t outCapacity);

// Copies in to out (unless they are the same storage), pads out with zero bytes from inLength up
// to P = (inLength + 3) & ~3 and encrypts those P bytes in place with XXTEA. Returns P; with out
// absent only P (a size query). Returns -1 when in or key is absent, a length is 0 or less,
// outCapacity < P, or P is below the two words the cipher needs; out is then untouched.
int32_t EncryptBlock(const uint8_t* in, int32_t inLength, const uint8_t* key, int32_t keyLength,
                     uint8_t* out, int32_t outCapacity);

// Returns the sealed block of data under key, or an empty string when data or key is empty.
std::string SealReport(const std::string& data, const std::string& key);

// Standard Base64 (RFC 4648) with "=" padding and no line breaks, using Base64Alphabet.
std::string Base64Encode(const std::string& bytes);
