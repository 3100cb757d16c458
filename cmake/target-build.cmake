# Cross build of the loader for the target, driven from the host build: one configure and
# one build command do both. The target half lives in cmake/target/ as its own CMake
# project with the MIPS toolchain; its products are exported below for the image build and
# the tests.
include(ExternalProject)

set(LOADER_OPT "-Os" CACHE STRING "Optimisation flags of the loader's code (e.g. -Os, -O2)")

find_program(TARGET_LD mips-linux-gnu-ld REQUIRED)
find_program(TARGET_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
find_program(TARGET_OBJDUMP mips-linux-gnu-objdump REQUIRED)
find_program(LZMA_ALONE lzma_alone REQUIRED)

set(TARGET_BINARY_DIR ${CMAKE_BINARY_DIR}/target)
set(LOADER_OBJECT ${TARGET_BINARY_DIR}/loader.o CACHE INTERNAL
    "The loader's code and strings, partially linked")
set(LOADER_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/boot/loader.ld CACHE INTERNAL
    "The loader's link layout")
set(SAMPLE_KERNEL ${TARGET_BINARY_DIR}/sample-kernel.bin CACHE INTERNAL
    "The bundled sample kernel, a raw binary for the load address")

# One cross build of the loader (and the sample kernel) into binary_dir at opt.
function(add_loader_build name binary_dir opt)
  ExternalProject_Add(${name}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/target
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mips32-toolchain.cmake
      -DREPO_ROOT=${CMAKE_SOURCE_DIR}
      -DLOADER_OPT=${opt}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${binary_dir}/loader.o ${binary_dir}/sample-kernel.bin)
endfunction()

add_loader_build(loader_target ${TARGET_BINARY_DIR} "${LOADER_OPT}")

# A second build of the loader at -O2, only for the boot-cost benchmark (bench/), which
# compares it with the default build. Nothing else links it.
set(TARGET_O2_BINARY_DIR ${CMAKE_BINARY_DIR}/target-O2)
set(LOADER_OBJECT_O2 ${TARGET_O2_BINARY_DIR}/loader.o CACHE INTERNAL
    "The loader's code and strings built with -O2, partially linked")

add_loader_build(loader_target_O2 ${TARGET_O2_BINARY_DIR} -O2)
