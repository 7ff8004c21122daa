# taluvo_web_page(TARGET): links the client as the page taluvo.html with taluvo.js and
# taluvo.wasm beside it.
#
# main() runs on a thread of its own (a worker), so the frame loop, the prompt and the waits stay
# the loops they are on the desktop while the page's own thread stays free for the browser's
# events, the canvas and the WebSocket. Threads need shared memory, which browsers give only to a
# page served with the cross-origin isolation headers (the reference server sends them).
# The font is view/'s TALUVO_BUILTIN_FONT with its notice.
function(taluvo_web_page target)
  foreach(file TALUVO_BUILTIN_FONT TALUVO_BUILTIN_FONT_NOTICE)
    # emcc takes "FILE@PATH" as one word.
    if(${file} MATCHES "[@ ]")
      message(FATAL_ERROR "${file} must not contain @ or spaces in the browser build")
    endif()
  endforeach()
  set(web ${PROJECT_SOURCE_DIR}/web)
  set_target_properties(${target} PROPERTIES SUFFIX ".html")
  target_link_options(${target} PRIVATE
    -sPROXY_TO_PTHREAD=1
    # The main thread, the receiver, and a connection attempt; more start when asked for.
    -sPTHREAD_POOL_SIZE=4
    -sALLOW_MEMORY_GROWTH=1
    -sINITIAL_MEMORY=64MB
    -sMAXIMUM_MEMORY=1GB
    -sENVIRONMENT=web,worker
    -sEXIT_RUNTIME=0
    -sMINIFY_HTML=0
    -sEXPORTED_FUNCTIONS=_main,_taluvo_socket_event
    "SHELL:--shell-file ${web}/shell.html"
    "SHELL:--pre-js ${web}/page.js"
    "SHELL:--embed-file ${TALUVO_BUILTIN_FONT}@/fonts/DejaVuSansMono.ttf"
    "SHELL:--embed-file ${TALUVO_BUILTIN_FONT_NOTICE}@/fonts/DejaVuSansMono-NOTICE.txt")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${web}/shell.html ${web}/page.js ${TALUVO_BUILTIN_FONT} ${TALUVO_BUILTIN_FONT_NOTICE})
endfunction()
