/*
 * Writes a resource's bytes through a file handle until all are taken, and checks a file against
 * those bytes by comparing its size first, then its content from the start in 64 KiB pieces.
 */
#include "engine/embedded_resource_win.h"

#include <cstring>
#include <vector>

bool WriteAllBytes(HANDLE file, const ResourceBytes& bytes) {
  const char* next = bytes.data;
  DWORD left = bytes.size;
  while (left > 0) {
    DWORD written = 0;
    // A write that succeeds yet takes zero bytes counts as failure, so the loop cannot spin
    // forever.
    if (!WriteFile(file, next, left, &written, nullptr) || written == 0) return false;
    next += written;
    left -= written;
  }
  return true;
}

bool HoldsExactly(HANDLE file, const ResourceBytes& bytes) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) || size.QuadPart != static_cast<LONGLONG>(bytes.size)) return false;
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  std::vector<char> piece(64 * 1024);
  DWORD offset = 0;
  while (offset < bytes.size) {
    // For 100000 bytes the first read asks 65536, the second 34464.
    DWORD wanted = bytes.size - offset < piece.size() ? bytes.size - offset : static_cast<DWORD>(piece.size());
    DWORD read = 0;
    if (!ReadFile(file, piece.data(), wanted, &read, nullptr) || read == 0) return false;
    if (std::memcmp(piece.data(), bytes.data + offset, read) != 0) return false;
    offset += read;
  }
  return true;
}
