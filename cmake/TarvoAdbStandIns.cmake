# tarvo_adb_library_stand_ins(<prefix> <folder>): AdbWinApi.dll and AdbWinUsbApi.dll built from the
# library stub into <folder>, as the targets <prefix>_AdbWinApi and <prefix>_AdbWinUsbApi. The phone
# simulator, the real-adb bridge and the release test's stand-in platform-tools each need the two
# libraries beside their adb.exe, as the real client does.
function(tarvo_adb_library_stand_ins prefix folder)
  foreach(lib AdbWinApi AdbWinUsbApi)
    add_library(${prefix}_${lib} SHARED ${PROJECT_SOURCE_DIR}/resources/phone-simulator/adb_library_stub.cpp)
    set_target_properties(${prefix}_${lib} PROPERTIES OUTPUT_NAME ${lib} PREFIX ""
                          RUNTIME_OUTPUT_DIRECTORY ${folder} ARCHIVE_OUTPUT_DIRECTORY ${folder}/lib)
    target_link_options(${prefix}_${lib} PRIVATE -static)
  endforeach()
endfunction()
