if(TARGET taluvo_client_ui)
  taluvo_add_bench(frame_bench SOURCES frame_bench.cpp LIBS taluvo_client_ui)
endif()
