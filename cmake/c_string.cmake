# taluvo_c_string(OUT VALUE): VALUE as the inside of a C/C++ string literal, so that a setting such
# as a Windows path (C:\certs\ca.pem) or a text with quotes reaches the program byte for byte.
function(taluvo_c_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  # "??x" would be a trigraph to older compilers and a warning to newer ones.
  string(REPLACE "?" "\\?" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The built-in settings as config.h.in takes them: each TALUVO_X also as TALUVO_X_C, escaped.
macro(taluvo_escape_settings)
  foreach(_setting TALUVO_SERVER_HOST TALUVO_UPDATE_BASE_URL TALUVO_UPDATE_PUBKEY
                   TALUVO_UPDATE_CA_FILE TALUVO_PLAYER_NAME TALUVO_VERSION
                   TALUVO_PLATFORM)
    taluvo_c_string(${_setting}_C "${${_setting}}")
  endforeach()
endmacro()
