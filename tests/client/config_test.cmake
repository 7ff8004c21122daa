# The built-in settings reach the program byte for byte, whatever characters a deployment puts in
# them: the real config.h.in is filled with hostile values, compiled and run, and each constant is
# compared with what was set.
#   cmake -DSOURCE=<project> -DCXX=<compiler> -DWORK=<dir> -P config_test.cmake
include(${SOURCE}/cmake/c_string.cmake)

set(TALUVO_SERVER_HOST "game.example.test")
set(TALUVO_UPDATE_BASE_URL "https://example.test/a\"b\\c")
set(TALUVO_UPDATE_PUBKEY "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3")
set(TALUVO_UPDATE_CA_FILE "C:\\Users\\Jörg\\certs\\")
set(TALUVO_PLAYER_NAME "tab\there\nnew line \"quoted\" ??= \\x41")
set(TALUVO_VERSION "1.2.3")
taluvo_escape_settings()

file(REMOVE_RECURSE ${WORK})
configure_file(${SOURCE}/client/config.h.in ${WORK}/client/config.h @ONLY)
file(WRITE ${WORK}/main.cpp [=[
#include <fstream>
#include <string>
#include "client/config.h"
int main(int, char** argv) {
  const char* values[] = {taluvo::SERVER_HOST, taluvo::UPDATE_BASE_URL, taluvo::UPDATE_INFO_URL,
                          taluvo::UPDATE_ZIP_URL, taluvo::UPDATE_PUBKEY, taluvo::UPDATE_CA_FILE,
                          taluvo::PLAYER_NAME, taluvo::VERSION};
  int i = 0;
  for (const char* v : values) std::ofstream(std::string(argv[1]) + "/" + std::to_string(i++), std::ios::binary) << v;
}
]=])
execute_process(COMMAND ${CXX} -std=c++20 -Wall -Werror -I${WORK} -o ${WORK}/print ${WORK}/main.cpp
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "config.h with these settings does not compile:\n${out}")
endif()
execute_process(COMMAND ${WORK}/print ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program printing the settings failed: ${rc}")
endif()

set(failed "")
function(expect index want)
  file(READ ${WORK}/${index} got)
  if(NOT got STREQUAL want)
    set(failed "${failed}constant ${index}: got [${got}], set [${want}]\n" PARENT_SCOPE)
  endif()
endfunction()
expect(0 "${TALUVO_SERVER_HOST}")
expect(1 "${TALUVO_UPDATE_BASE_URL}")
expect(2 "${TALUVO_UPDATE_BASE_URL}/taluvo/version.json")
expect(3 "${TALUVO_UPDATE_BASE_URL}/taluvo/build.zip")
expect(4 "${TALUVO_UPDATE_PUBKEY}")
expect(5 "${TALUVO_UPDATE_CA_FILE}")
expect(6 "${TALUVO_PLAYER_NAME}")
expect(7 "${TALUVO_VERSION}")
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
