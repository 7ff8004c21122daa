# Read after CMake's own Windows-GNU rules (CMAKE_USER_MAKE_RULES_OVERRIDE), which would prefer an
# import library (libfoo.dll.a) over the static one: find_library, and so pkg_check_modules, must
# only ever find static archives, or the program would need a DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
