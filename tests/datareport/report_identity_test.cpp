// The installation UUID in the registry (32-bit view, on a key of this test's own so that other
// programs in the prefix are not disturbed), the GUID text, and platform detection in the prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>

#include "TarvoPBBase.pb.h"
#include "datareport/client_identity.h"

namespace {

// The UTF-16 bytes of an ASCII text, without a terminator.
std::string Wide(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'A' && text[i] <= 'F')))
      return false;
  }
  return true;
}

class InstallationUuid : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"SOFTWARE\\TarvoToolReportTest-" + std::to_wstring(::GetCurrentProcessId());
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
  }
  void TearDown() override { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str()); }

  void Store(const std::string& data, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(key, "uuid", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  // The stored value's data (REG_SZ data as the system keeps it, in UTF-16, without the one
  // terminator that Wine adds when it converts text written through the A function; the program
  // itself passes the characters only) and its type; false when absent.
  bool Stored(std::string* data, DWORD* type) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG result = ::RegQueryValueExW(key, L"uuid", nullptr, type, nullptr, &size);
    data->assign(size, '\0');
    if (result == ERROR_SUCCESS && size > 0) {
      result = ::RegQueryValueExW(key, L"uuid", nullptr, type, reinterpret_cast<BYTE*>(&(*data)[0]), &size);
      data->resize(size);
    }
    if (*type == REG_SZ && data->size() >= 2 && data->compare(data->size() - 2, 2, std::string(2, '\0')) == 0) {
      data->resize(data->size() - 2);
    }
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }

  std::string Load() {
    char uuid[kUuidBufferBytes];
    std::memset(uuid, 'x', sizeof uuid);
    LoadInstallationUuidFrom(path_.c_str(), uuid);
    return std::string(uuid, strnlen(uuid, sizeof uuid));
  }

  std::wstring path_;
};

TEST_F(InstallationUuid, FirstRunStoresANewGuidAndLaterRunsReuseIt) {
  const std::string first = Load();
  EXPECT_TRUE(IsGuidText(first)) << first;
  std::string data;
  DWORD type = 0;
  ASSERT_TRUE(Stored(&data, &type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(data, Wide(first));  // 36 characters, no terminator
  EXPECT_EQ(Load(), first);
  ASSERT_TRUE(Stored(&data, &type));
  EXPECT_EQ(data, Wide(first));
}

TEST_F(InstallationUuid, StoredValues) {
  struct Case {
    const char* name;
    std::string stored;
    DWORD type;
    bool replaced;       // a new GUID is made and stored
    std::string result;  // when not replaced
  };
  const Case cases[] = {
      {"any other text is kept", "abc", REG_SZ, false, "abc"},
      {"the type plays no part", "abc", REG_BINARY, false, "abc"},
      {"empty stays empty and gives the fallback", "", REG_SZ, false, "UNKOWN-UUID"},
      {"1023 bytes fit", std::string(1023, 'k'), REG_SZ, false, std::string(1023, 'k')},
      {"1023 bytes and a terminator fit", std::string(1023, 'k') + '\0', REG_SZ, false, std::string(1023, 'k')},
      {"exactly 1024 bytes leave no room for the terminator", std::string(1024, 'k'), REG_SZ, true, ""},
      {"1025 bytes are too large", std::string(1025, 'k'), REG_SZ, true, ""},
      {"far too large", std::string(5000, 'k'), REG_SZ, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
    Store(c.stored, c.type);
    const std::string loaded = Load();
    std::string data;
    DWORD type = 0;
    ASSERT_TRUE(Stored(&data, &type));
    if (c.replaced) {
      EXPECT_TRUE(IsGuidText(loaded)) << loaded.substr(0, 40);
      EXPECT_EQ(data, Wide(loaded));
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    } else {
      EXPECT_EQ(loaded, c.result);
      std::string text = c.stored;
      if (!text.empty() && text.back() == '\0') text.pop_back();
      EXPECT_EQ(data, c.type == REG_SZ ? Wide(text) : c.stored);
      EXPECT_EQ(Load(), c.result);  // and again on the next run
    }
  }
}

TEST(GuidText, FreshUpperCaseGuidEachTime) {
  const std::string first = NewGuidText();
  const std::string second = NewGuidText();
  EXPECT_TRUE(IsGuidText(first)) << first;
  EXPECT_TRUE(IsGuidText(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(NewGuidText(), NewGuidText());  // one process-wide buffer
}

TEST(Platform, DetectedInTheWindows10Prefix) {
  ClientIdentity.DetectedSubPlatform = 0;
  ClientIdentity.is64Bit = false;
  ASSERT_TRUE(DetectSubPlatform());
  // The prefix is a 64-bit Windows 10; this program is 32-bit, so only the native view says so.
  EXPECT_TRUE(ClientIdentity.is64Bit);
  EXPECT_EQ(ClientIdentity.DetectedSubPlatform, TarvoProto::SPT_win_10_64);
  SYSTEM_INFO emulated = {};
  ::GetSystemInfo(&emulated);
  EXPECT_EQ(emulated.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
}

}  // namespace
