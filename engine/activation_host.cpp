#include "engine/activation_host.h"

#include <utility>

void PostStatus(ActivationHost& host, StatusCode code, std::wstring text) {
  if (text.size() > kMaxStatusText) text.resize(kMaxStatusText);
  host.SendStatus(code, std::move(text));
}
