taluvo_add_bench(view_bench SOURCES view_bench.cpp LIBS taluvo_view taluvo_client_core)
