# The freestanding routines of the target build. They must be compiled with
# FREESTANDING_COMPILE_OPTIONS so that their loops stay loops.
set(FREESTANDING_SOURCES
  freestanding/memcpy.cpp
  freestanding/memset.cpp
)
set(FREESTANDING_COMPILE_OPTIONS -fno-tree-loop-distribute-patterns -fno-builtin)
set(FREESTANDING_INCLUDE_DIR freestanding/include)
