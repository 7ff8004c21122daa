if(TARGET taluvo_client_core AND TARGET taluvo_net)
  taluvo_add_bench(net_bench SOURCES net_bench.cpp LIBS taluvo_client_core taluvo_net)
endif()
