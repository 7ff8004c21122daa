if(TARGET taluvo-server)
  taluvo_add_bench(server_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_load_bench.cpp
                   ${PROJECT_SOURCE_DIR}/tests/support/server_child_posix.cpp
                   ${PROJECT_SOURCE_DIR}/tests/support/test_socket_posix.cpp
                   LIBS nlohmann_json::nlohmann_json)
  target_compile_definitions(server_load_bench PRIVATE
                             TALUVO_SERVER_EXE="$<TARGET_FILE:taluvo-server>")
  target_include_directories(server_load_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_dependencies(server_load_bench taluvo-server)
endif()
