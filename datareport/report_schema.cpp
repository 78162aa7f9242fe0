#include "datareport/report_schema.h"

#include "TarvoDataReport.pb.h"

void RegisterReportSchema() {
  // The generated code itself registers each file with the library (imports first, each file
  // once) from its own static initialisers; this builds the descriptors of those files.
  GOOGLE_PROTOBUF_VERIFY_VERSION;
  TarvoProto::RequestDataReport::descriptor();
  TarvoProto::UserInfo::descriptor();
}

int32_t SubPlatformForVersion(uint32_t major, uint32_t minor, bool is64Bit) {
  struct Row {
    uint32_t major, minor;
    TarvoProto::SubPlatform bits32, bits64;
  };
  static const Row kRows[] = {
      {5, 1, TarvoProto::SPT_win_xp_32, TarvoProto::SPT_win_xp_64},
      {5, 2, TarvoProto::SPT_win_2003_32, TarvoProto::SPT_win_2003_64},
      {6, 0, TarvoProto::SPT_win_vista_32, TarvoProto::SPT_win_vista_64},
      {6, 1, TarvoProto::SPT_win_7_32, TarvoProto::SPT_win_7_64},
      {6, 2, TarvoProto::SPT_win_8_32, TarvoProto::SPT_win_8_64},
      {6, 3, TarvoProto::SPT_win_8_1_32, TarvoProto::SPT_win_8_1_64},
      {10, 0, TarvoProto::SPT_win_10_32, TarvoProto::SPT_win_10_64},
  };
  for (const Row& row : kRows) {
    if (row.major == major && row.minor == minor) return is64Bit ? row.bits64 : row.bits32;
  }
  return TarvoProto::SPT_win_other;
}
