# cmake -DEXE=program.exe -DOBJDUMP=x86_64-w64-mingw32-objdump -P check_dlls.cmake
# Fails unless every DLL the program imports ships with Windows itself.
set(system_dlls
  advapi32 bcrypt comctl32 comdlg32 crypt32 dwmapi gdi32 hid imm32 iphlpapi kernel32 msvcrt ncrypt
  ole32 oleaut32 rpcrt4 secur32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version winmm
  ws2_32 wsock32 ucrtbase)

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imported DLLs found in ${EXE}")
endif()
set(bad "")
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  message(STATUS "imports ${dll}")
  string(TOLOWER "${dll}" name)
  string(REGEX REPLACE "\\.dll$" "" name "${name}")
  list(FIND system_dlls "${name}" at)
  # The universal C runtime's API sets are part of Windows too.
  if(at EQUAL -1 AND NOT name MATCHES "^api-ms-win-")
    list(APPEND bad "${dll}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "not a Windows system DLL: ${bad}")
endif()
