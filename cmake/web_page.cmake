# taluvo_web_page(TARGET): links the client as the page taluvo.html with taluvo.js and
# taluvo.wasm beside it.
#
# The page runs from any origin, plain http on a LAN included, so it has no threads: main() runs
# on the page's own thread, and the frame loop, the name prompt and the waits stay the loops they
# are on the desktop by sleeping through Asyncify (each wait unwinds to the browser and resumes
# where it was). The receiver runs on its socket's events instead (net/net_client_web.cpp).
# Indirect calls stay instrumented: the menu's links and the connection attempt reach a wait
# through std::function.
# The font is view/'s TALUVO_BUILTIN_FONT with its notice.
function(taluvo_web_page target)
  foreach(file TALUVO_BUILTIN_FONT TALUVO_BUILTIN_FONT_NOTICE)
    # emcc takes "FILE@PATH" as one word.
    if(${file} MATCHES "[@ ]")
      message(FATAL_ERROR "${file} must not contain @ or spaces in the browser build")
    endif()
  endforeach()
  set(web ${PROJECT_SOURCE_DIR}/web)
  # FreeType (by its functions' prefixes) and SDL_ttf never call back into the program, so no
  # wait is ever on the stack beneath them: left uninstrumented they spare the page 236 KB
  # (54 KB compressed). A prefix missing here only costs size.
  set(never_wait FT_* ft_* tt_* TT_* cff_* cf2_* af_* ps_* psh_* t1_* T1_* t42_* T42_* cid_*
                 pfr_* sfnt_* raccess* afm_* pcf_* PCF_* bdf_* BDF_* FNT_* sdf_* TTF_*)
  string(JOIN "," never_wait ${never_wait})
  set_target_properties(${target} PROPERTIES SUFFIX ".html")
  target_link_options(${target} PRIVATE
    -sASYNCIFY=1
    # Room for the locals of every frame between main() and a wait, the menu's name prompt
    # included; too little traps at the first deep wait.
    -sASYNCIFY_STACK_SIZE=65536
    # The sockets' wait for an open connection sleeps as emscripten_sleep does.
    -sASYNCIFY_IMPORTS=taluvo_socket_wait_open
    -sASYNCIFY_REMOVE=${never_wait}
    -sALLOW_MEMORY_GROWTH=1
    -sINITIAL_MEMORY=64MB
    -sMAXIMUM_MEMORY=1GB
    -sENVIRONMENT=web
    -sEXIT_RUNTIME=0
    -sMINIFY_HTML=0
    -sEXPORTED_FUNCTIONS=_main,_taluvo_socket_event
    "SHELL:--shell-file ${web}/shell.html"
    "SHELL:--pre-js ${web}/page.js"
    "SHELL:--js-library ${web}/socket_lib.js"
    "SHELL:--js-library ${web}/present_lib.js"
    "SHELL:--embed-file ${TALUVO_BUILTIN_FONT}@/fonts/DejaVuSansMono.ttf"
    "SHELL:--embed-file ${TALUVO_BUILTIN_FONT_NOTICE}@/fonts/DejaVuSansMono-NOTICE.txt")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${web}/shell.html ${web}/page.js ${web}/socket_lib.js ${web}/present_lib.js ${TALUVO_BUILTIN_FONT}
    ${TALUVO_BUILTIN_FONT_NOTICE})
endfunction()
