# Toolchain of BoardDxe and the x64 test guests: COFF for x86-64, PE32+ images.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
include(${CMAKE_CURRENT_LIST_DIR}/firmware-flags.cmake)
set(FW_ARCH x64 CACHE STRING "" FORCE)
# 4 KiB section alignment (lld-link's default) so that code and data pages can
# be protected apart. In the file, sections lie on 32 bytes, the PE and EDK2
# convention's floor: signing and flash tools expect the raw data of every
# section on FileAlignment, and the image checker holds it.
# Identical functions stay apart (no /opt:icf): interface slots that name
# different operations point to different code. Objects compiled to LLVM
# bitcode (-flto) are generated with the machine outliner, which shares
# repeated instruction sequences.
set(FW_LINK_FLAGS /machine:x64 /dll /nodefaultlib /timestamp:0 /filealign:32 /opt:noicf
    /mllvm:-enable-machine-outliner=always /nxcompat /dynamicbase /fixed:no)
# BoardDxe is compiled to LLVM bitcode and optimized as a whole at link time.
string(APPEND CMAKE_CXX_FLAGS_INIT " -flto")
set(FW_LTO ON)
