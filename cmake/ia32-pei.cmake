# Toolchain of BoardPei and the IA-32 test guests: COFF for IA-32, PE32 images
# converted to TE. 32-byte section alignment, as for code that runs in place.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER_TARGET i686-unknown-windows)
include(${CMAKE_CURRENT_LIST_DIR}/firmware-flags.cmake)
set(FW_ARCH ia32 CACHE STRING "" FORCE)
set(FW_LINK_FLAGS /machine:x86 /dll /nodefaultlib /timestamp:0 /filealign:32 /align:32 /driver /fixed:no /safeseh:no)
# BoardPei alone (kind pei): it has no writable data, and the empty .data
# that every object brings would still cost the headers a section entry.
set(FW_LINK_FLAGS_pei /merge:.data=.rdata)
