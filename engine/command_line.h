// Pure helpers of the host command runner: building a command line from a printf-style format,
// collecting a child's output piece by piece, and trimming it. No Win32 here.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

// Longest command line handed to the system, in bytes (the buffer holds one more for the NUL).
constexpr std::size_t kCommandLineCapacity = 4096;
constexpr std::size_t kMaxCommandLineText = kCommandLineCapacity - 1;

// Size of one read from a child's output pipe.
constexpr std::size_t kReadPieceSize = 512;

// Formats into a zeroed 4096-byte buffer; text beyond 4095 bytes is cut off without an error.
std::string FormatCommandLineV(const char* format, va_list arguments);
std::string FormatCommandLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Appends one piece read from the pipe: its bytes up to the first NUL. A NUL drops the rest of
// its piece only; later pieces are still appended.
void AppendOutputPiece(std::string& output, const char* piece, std::size_t length);

// Removes ASCII white space (space, \t, \n, \v, \f, \r) from the end, then from the start. Bytes of
// 0x80 and above are never white space, so ANSI code-page text keeps all of its bytes.
void TrimAsciiWhitespace(std::string& text);
bool IsAsciiWhitespace(char c);
