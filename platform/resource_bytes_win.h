// The bytes of one of the running program's own resources, in place: the only way the program
// reads a resource's bytes, for the adb tools it places and for the artwork it draws.
#pragma once
#include <windows.h>

#include <cstdint>

struct ResourceBytes {
  const char* data = nullptr;
  DWORD size = 0;  // 0 for a missing resource
};

// Resource (number, type) of the running program; empty when it is missing or cannot be loaded.
// The bytes stay valid for the process's life.
inline ResourceBytes EmbeddedResource(std::uint16_t number, const wchar_t* type) {
  ResourceBytes bytes;
  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(number), type);
  if (resource == nullptr) return bytes;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return bytes;
  bytes.data = static_cast<const char*>(data);
  bytes.size = SizeofResource(nullptr, resource);
  return bytes;
}
