# Toolchain of BoardPei and the IA-32 test guests: COFF for IA-32, PE32 images
# converted to TE. 32-byte section alignment, as for code that runs in place.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER_TARGET i686-unknown-windows)
include(${CMAKE_CURRENT_LIST_DIR}/firmware-flags.cmake)
set(FW_ARCH ia32 CACHE STRING "" FORCE)
set(FW_LINK_FLAGS /machine:x86 /dll /nodefaultlib /timestamp:0 /filealign:32 /align:32 /driver /fixed:no /safeseh:no)
# BoardPei alone (kind pei): one section of code and constants. A PEIM runs
# in place with paging off, so a separate read-only data section would
# protect nothing and cost a 40-byte section header and its alignment
# padding. It has no writable data (the image checker holds that); the empty
# .data that every object brings goes the same way.
set(FW_LINK_FLAGS_pei /merge:.rdata=.text /merge:.data=.text)
