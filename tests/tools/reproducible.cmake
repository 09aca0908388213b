# Builds BoardDxe (x64 toolchain) and BoardPei (IA-32 toolchain) from
# cmake/firmware twice, in two fresh directories, and requires the images and
# their debug companions to be identical byte for byte.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> -DTE_CONVERT=<exe>
#         -DIMAGE_CHECK=<exe> -DFFS_TOOL=<exe> -DGENERATOR=<gen> [-DMAKE_PROGRAM=<prog>]
#         [-DTOOLCHAIN_DIR=<dir of x64-dxe.cmake, ia32-pei.cmake>]
#         -P reproducible.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v SOURCE_DIR WORK_DIR TE_CONVERT IMAGE_CHECK FFS_TOOL GENERATOR)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "reproducible.cmake: ${v} is not set")
  endif()
endforeach()

# Flags from the environment would leak into the firmware compile.
foreach(e CFLAGS CXXFLAGS LDFLAGS CPPFLAGS)
  unset(ENV{${e}})
endforeach()

if(NOT TOOLCHAIN_DIR)
  set(TOOLCHAIN_DIR ${SOURCE_DIR}/cmake)
endif()
set(make_args "")
if(MAKE_PROGRAM)
  set(make_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()

file(REMOVE_RECURSE ${WORK_DIR})
# Different path lengths, so that a build path leaking into an image shows.
set(rounds a round-two-in-a-longer-directory)
foreach(round IN LISTS rounds)
  set(dir ${WORK_DIR}/${round})
  foreach(pair "x64-dxe;BoardDxe" "ia32-pei;BoardPei")
    list(GET pair 0 tc)
    list(GET pair 1 target)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/cmake/firmware -B ${dir}/build-${tc} -G ${GENERATOR} ${make_args}
              -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_DIR}/${tc}.cmake
              -DFW_OUT_DIR=${dir}/images -DTE_CONVERT=${TE_CONVERT} -DIMAGE_CHECK=${IMAGE_CHECK}
              -DFFS_TOOL=${FFS_TOOL}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "configuring the firmware (${tc}) in ${dir} failed:\n${out}")
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} --build ${dir}/build-${tc} --target ${target} ${target}_debug
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "building ${target} (${tc}) in ${dir} failed:\n${out}")
    endif()
  endforeach()
endforeach()

list(GET rounds 0 r1)
list(GET rounds 1 r2)
set(failed "")
foreach(f BoardDxe.efi BoardPei.pe32 BoardPei.te BoardDxe.ffs BoardPei.ffs BoardDxe.debug BoardPei.debug)
  set(a ${WORK_DIR}/${r1}/images/${f})
  set(b ${WORK_DIR}/${r2}/images/${f})
  foreach(p a b)
    if(NOT EXISTS ${${p}})
      message(FATAL_ERROR "${${p}} was not built")
    endif()
  endforeach()
  file(SHA256 ${a} ha)
  file(SHA256 ${b} hb)
  file(SIZE ${a} sa)
  file(SIZE ${b} sb)
  if(ha STREQUAL hb)
    message(STATUS "${f}: ${sa} bytes, identical (sha256 ${ha})")
  else()
    list(APPEND failed ${f})
    message(STATUS "${f}: differs: ${a} (${sa} bytes, sha256 ${ha}) vs ${b} (${sb} bytes, sha256 ${hb})")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the firmware build is not reproducible: ${failed} differ (builds kept in ${WORK_DIR})")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
