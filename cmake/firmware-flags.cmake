# Compile flags shared by both firmware targets (freestanding C++20).
set(FW_CXX_FLAGS
  "-std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-ms-compatibility \
-fno-delayed-template-parsing -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -nostdlib -Oz -ffunction-sections \
-mno-sse -mno-mmx -mno-80387 -fno-builtin-printf -Wall -Wextra -Werror -Wglobal-constructors -Wexit-time-destructors")
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER clang)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "${FW_CXX_FLAGS}")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "")
find_program(FW_LINKER lld-link REQUIRED)
string(APPEND CMAKE_CXX_FLAGS_INIT " --target=${CMAKE_CXX_COMPILER_TARGET}")
# Header dependencies: the Generic platform sets no depfile flags of its own.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_CXX_DEPFILE_FORMAT gcc)
