// Files that hold exactly the bytes of one of the program's own resources.
#pragma once
#include <windows.h>

#include "platform/resource_bytes_win.h"

// Writes every byte through the handle; false when the file takes fewer (a full volume, a failing
// device).
bool WriteAllBytes(HANDLE file, const ResourceBytes& bytes);

// Whether the file behind the handle (open for reading) holds exactly these bytes, read from its
// start: the same length and the same content, not merely the same size.
bool HoldsExactly(HANDLE file, const ResourceBytes& bytes);
