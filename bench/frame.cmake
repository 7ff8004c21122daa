if(TARGET taluvo_client_ui)
  taluvo_add_bench(frame_bench SOURCES frame_bench.cpp LIBS taluvo_client_ui taluvo_net)
  target_compile_definitions(frame_bench PRIVATE
    TALUVO_GAME_RECORDING="${PROJECT_SOURCE_DIR}/fuzz/corpus/lines/game.txt")
endif()
