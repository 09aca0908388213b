# Installs the build tree into a fresh prefix and checks what a user gets:
# the programs in bin/, the board's images with their map, FFS and INF files
# and debug companions (and nothing else) in share/boardfw/images/, and an installed boardemu that
# boots the default board from the installed images by itself.
#
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v BUILD_DIR PREFIX)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "install_check.cmake: ${v} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

set(images ${PREFIX}/share/boardfw/images)
set(expected_images BoardDxe.debug BoardDxe.efi BoardDxe.ffs BoardDxe.inf BoardDxe.map
                    BoardPei.debug BoardPei.depex BoardPei.ffs BoardPei.inf BoardPei.map BoardPei.te)
foreach(program boardemu ffs-tool te-convert image-check)
  if(NOT EXISTS ${PREFIX}/bin/${program})
    message(FATAL_ERROR "not installed: bin/${program}")
  endif()
endforeach()
file(GLOB installed RELATIVE ${images} ${images}/*)
list(SORT installed)
if(NOT installed STREQUAL expected_images)
  message(FATAL_ERROR "share/boardfw/images holds '${installed}', expected '${expected_images}'")
endif()

# The installed checker accepts the installed images.
foreach(pair "--dxe;BoardDxe.efi" "--pei;BoardPei.te")
  list(GET pair 0 kind)
  list(GET pair 1 file)
  execute_process(COMMAND ${PREFIX}/bin/image-check ${kind} ${images}/${file}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed image-check refuses ${file}: ${err}")
  endif()
endforeach()

# Run from elsewhere, without --images: the installed images boot.
execute_process(COMMAND ${PREFIX}/bin/boardemu boot WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "BoardPei[^\n]*EFI_SUCCESS" OR NOT out MATCHES "BoardDxe[^\n]*EFI_SUCCESS")
  message(FATAL_ERROR "installed boardemu boot: exit ${rc}\n${out}${err}")
endif()

# They are the ones it read: without an installed map the boot is refused,
# naming the installed image.
file(REMOVE ${images}/BoardPei.map)
execute_process(COMMAND ${PREFIX}/bin/boardemu boot RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "^boardemu: ${images}/BoardPei.te: no map file ")
  message(FATAL_ERROR "installed boardemu with BoardPei.map removed: exit ${rc}, '${err}'")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed into ${PREFIX}: programs and images in place; boardemu boots from them")
