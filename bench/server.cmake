if(TARGET taluvo_server_core)
  taluvo_add_bench(server_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_bench.cpp
                   LIBS taluvo_server_core)
endif()
