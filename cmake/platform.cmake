# taluvo_platform_name(OUT): the platform the client is built for, as a release's signature names
# it: the target system in lower case and its processor, "linux-x86_64" or "windows-x86_64". It
# follows from the toolchain, so no setting can make a build claim another platform.
function(taluvo_platform_name out)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  # The same processors go by other names on other systems (Windows says AMD64 and ARM64).
  if(processor MATCHES "^(x86_64|amd64|x64)$")
    set(processor x86_64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(processor aarch64)
  endif()
  set(${out} "${system}-${processor}" PARENT_SCOPE)
endfunction()
