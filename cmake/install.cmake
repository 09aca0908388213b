# `cmake --install BUILD --prefix DIR`: the emulator and the host tools in
# bin/, the board's two images with their map, FFS and INF files (and
# BoardPei's dependency expression, which its INF names) and their debug
# companions in share/boardfw/images/. Test guests and the intermediate PE32 stay in the
# build tree.
install(TARGETS boardemu ffs-tool te-convert image-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
    ${BOARDFW_IMAGE_DIR}/BoardDxe.efi
    ${BOARDFW_IMAGE_DIR}/BoardDxe.map
    ${BOARDFW_IMAGE_DIR}/BoardDxe.ffs
    ${BOARDFW_IMAGE_DIR}/BoardDxe.inf
    ${BOARDFW_IMAGE_DIR}/BoardDxe.debug
    ${BOARDFW_IMAGE_DIR}/BoardPei.te
    ${BOARDFW_IMAGE_DIR}/BoardPei.map
    ${BOARDFW_IMAGE_DIR}/BoardPei.ffs
    ${BOARDFW_IMAGE_DIR}/BoardPei.inf
    ${BOARDFW_IMAGE_DIR}/BoardPei.depex
    ${BOARDFW_IMAGE_DIR}/BoardPei.debug
  DESTINATION ${BOARDFW_INSTALL_IMAGE_DIR})
