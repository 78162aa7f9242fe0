// The bytes of the program's own resources, and files that hold exactly those bytes.
#pragma once
#include <windows.h>

#include <cstdint>

struct ResourceBytes {
  const char* data = nullptr;
  DWORD size = 0;  // 0 for a missing resource
};

// Resource (number, type) of the running program.
ResourceBytes EmbeddedResource(std::uint16_t number, const wchar_t* type);

// Writes every byte through the handle; false when the file takes fewer (a full volume, a failing
// device).
bool WriteAllBytes(HANDLE file, const ResourceBytes& bytes);

// Whether the file behind the handle (open for reading) holds exactly these bytes, read from its
// start: the same length and the same content, not merely the same size.
bool HoldsExactly(HANDLE file, const ResourceBytes& bytes);
