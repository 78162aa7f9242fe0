# The report protocol's facts as the build needs them, read from their one home,
# datareport/report_protocol.h:
#  - TARVO_TEST_REPORT_PORT, the port that test builds report to (cmake/TarvoBuildKind.cmake);
#  - report_protocol.json in the build folder, {"path", "key_hex", "test_port"}, for the Python tests
#    and tools (tests/support/tarvo_support.py).
# seal_cli's "protocol" command prints the same facts from the compiled values; the report_peers
# test checks that the two agree. An edit of the header configures the build again.
set(protocol_header ${PROJECT_SOURCE_DIR}/datareport/report_protocol.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${protocol_header})
file(READ ${protocol_header} protocol_text)

# The value of one fact's line "inline constexpr <type> <name>... = <value>;", matched by pattern.
function(tarvo_protocol_fact out name pattern)
  if(NOT protocol_text MATCHES "\ninline constexpr [a-z:0-9_]+ ${name}(\\[\\])? = ${pattern};")
    message(FATAL_ERROR "datareport/report_protocol.h: no line for ${name} in the form the build reads")
  endif()
  set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

tarvo_protocol_fact(report_path kReportPath "\"([^\"\\\\]*)\"")
tarvo_protocol_fact(report_key kReportSealingKey "\"([^\"\\\\]*)\"")
tarvo_protocol_fact(TARVO_TEST_REPORT_PORT kTestReportPort "([0-9]+)")
string(HEX "${report_key}" report_key_hex)
file(WRITE ${PROJECT_BINARY_DIR}/report_protocol.json
     "{\"path\": \"${report_path}\", \"key_hex\": \"${report_key_hex}\", \"test_port\": ${TARVO_TEST_REPORT_PORT}}\n")
