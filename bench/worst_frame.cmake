if(TARGET taluvo_client_ui)
  taluvo_add_bench(worst_frame_bench SOURCES worst_frame_bench.cpp LIBS taluvo_client_ui taluvo_net)
endif()
