# Cross toolchain for the loader: big-endian MIPS32r2, bare metal.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mips-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++-12)
set(CMAKE_ASM_COMPILER mips-linux-gnu-gcc-12)
find_program(CMAKE_LINKER mips-linux-gnu-ld REQUIRED)
find_program(CMAKE_OBJCOPY mips-linux-gnu-objcopy REQUIRED)
find_program(CMAKE_OBJDUMP mips-linux-gnu-objdump REQUIRED)

# Nothing can be linked without our linker script; compile-only checks suffice.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
