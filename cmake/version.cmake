# Records the git revision of the source tree and whether it has local
# changes, regenerated on every build so that the executable always tells
# which source it came from. Builds outside a checkout record "<none>".
set(KORVALEN_VCS_FILE "${CMAKE_BINARY_DIR}/generated/vcs_info.cc")
add_custom_target(korvalen_vcs_info
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${KORVALEN_VCS_FILE}
    -P ${CMAKE_SOURCE_DIR}/cmake/write_vcs_info.cmake
  BYPRODUCTS ${KORVALEN_VCS_FILE}
  COMMENT "Recording source revision"
  VERBATIM)
