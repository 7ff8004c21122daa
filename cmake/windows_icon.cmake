# The Windows program's icon: the card faces the Debian package's icons show, drawn by
# packaging/render_icon. That tool draws with the game's own view code, so it runs on the build
# machine: TALUVO_ICON_RENDERER names one built before (a Linux build's packaging/render_icon);
# left empty, this source tree builds one with the host's compiler as a project of its own.
include(ExternalProject)

set(TALUVO_ICON_RENDERER "" CACHE FILEPATH
    "render_icon built for the build machine; empty: built here with the host's compiler")
set(TALUVO_WINDOWS_ICON_SIZES 16 20 24 32 40 48 64 96)

# Sets `out` to the .ico the build writes (taluvo.ico in the current binary folder) and
# `depends` to what a rule that reads it must depend on.
function(taluvo_windows_icon out depends)
  set(ico ${CMAKE_CURRENT_BINARY_DIR}/generated/taluvo.ico)
  if(TALUVO_ICON_RENDERER)
    set(renderer ${TALUVO_ICON_RENDERER})
    set(renderer_target)
  else()
    set(host ${CMAKE_BINARY_DIR}/icon-renderer)
    # Only the two folders the drawing needs, built as the other trees are; the environment is
    # the build's own, so the host's compilers and pkg-config answer, not the cross toolchain's.
    ExternalProject_Add(icon_renderer
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${host}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALUVO_FOLDERS=common$<SEMICOLON>view
                 -DTALUVO_BUILD_TESTS=OFF -DTALUVO_BUILD_BENCH=OFF -DTALUVO_BUILD_FUZZ=OFF
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${host} --target render_icon
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${host}/packaging/render_icon
      USES_TERMINAL_BUILD OFF)
    set(renderer ${host}/packaging/render_icon)
    set(renderer_target icon_renderer)
  endif()
  # Other builds made at test time can draw with the same program.
  set_property(GLOBAL PROPERTY TALUVO_ICON_RENDERER_PROGRAM ${renderer})
  add_custom_command(OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND ${renderer} --ico ${ico} ${TALUVO_WINDOWS_ICON_SIZES}
    DEPENDS ${renderer_target} ${renderer} VERBATIM)
  set(${out} ${ico} PARENT_SCOPE)
  set(${depends} ${ico} PARENT_SCOPE)
endfunction()
