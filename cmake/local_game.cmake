# Whether the client is built for a game on this machine: its server host is a loopback name or
# address. Such a build starts a local game of its own when no game server answers there (the
# Debian launcher, the Windows Start-menu launcher, both through taluvo-server --local-game).
function(taluvo_local_game out host)
  string(TOLOWER "${host}" host)
  if(host MATCHES "^(localhost\\.?|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|::1)$")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()
