# Which kind of TarvoTool.exe the cross build makes.
#  - A test build (the default) embeds the phone simulator, or the tools of TARVO_PLATFORM_TOOLS, and
#    reports to a local test receiver (127.0.0.1 on TARVO_TEST_REPORT_PORT, the test port of
#    datareport/report_protocol.h, unless TARVO_REPORT_HOST/PORT say otherwise),
#    whose port the environment variable TARVO_REPORT_PORT may override at run time.
#  - A release build (TARVO_RELEASE, made by tools/make/release.sh) embeds the platform-tools of
#    TARVO_PLATFORM_TOOLS and reports to TARVO_REPORT_HOST on TARVO_REPORT_PORT (default 80), with
#    no test override compiled in; it is byte for byte reproducible.
# Sets TARVO_REPORT_HOST_USED and TARVO_REPORT_PORT_USED for the delivery code.
if(TARVO_RELEASE)
  if(NOT TARVO_PLATFORM_TOOLS)
    message(FATAL_ERROR "TARVO_RELEASE needs TARVO_PLATFORM_TOOLS (the folder of Google's Windows platform-tools)")
  endif()
  if(NOT TARVO_REPORT_HOST)
    message(FATAL_ERROR "TARVO_RELEASE needs TARVO_REPORT_HOST (the statistics server's host)")
  endif()
  set(default_port 80)
else()
  set(default_port ${TARVO_TEST_REPORT_PORT})
endif()

if(TARVO_REPORT_HOST)
  set(TARVO_REPORT_HOST_USED "${TARVO_REPORT_HOST}")
else()
  set(TARVO_REPORT_HOST_USED 127.0.0.1)
endif()
if(NOT TARVO_REPORT_HOST_USED MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "TARVO_REPORT_HOST: '${TARVO_REPORT_HOST_USED}' is not a host name or IPv4 address")
endif()
if(TARVO_REPORT_PORT)  # "" and 0 take the default
  set(TARVO_REPORT_PORT_USED "${TARVO_REPORT_PORT}")
else()
  set(TARVO_REPORT_PORT_USED ${default_port})
endif()
if(NOT TARVO_REPORT_PORT_USED MATCHES "^[1-9][0-9]*$" OR TARVO_REPORT_PORT_USED GREATER 65535)
  message(FATAL_ERROR "TARVO_REPORT_PORT: '${TARVO_REPORT_PORT_USED}' is not a port number (1 to 65535)")
endif()

if(TARVO_RELEASE)
  # Reproducible output: no time stamp in the PE header, and no folder of this machine in the file
  # (__FILE__ of our sources, the generated schema code and the libraries' headers).
  foreach(map "${PROJECT_SOURCE_DIR}=TarvoTool" "${PROJECT_BINARY_DIR}=TarvoTool-build"
              "${TARVO_PROTOBUF_DIR}=protobuf" "${TARVO_JSONCPP_DIR}=jsoncpp")
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>")
  endforeach()
  add_link_options(-Wl,--no-insert-timestamp)
endif()
