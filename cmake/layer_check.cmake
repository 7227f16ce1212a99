# The layer check: a step of the default build that fails it, with a
# message that names file and line, when
#   - a quoted include climbs folders ("../x.h", "a/../x.h") anywhere under
#     src/, tools/ or tests/: a header is reached by its layer path only,
#     which is what lets the staged include folders
#     (cmake/korvalen_library.cmake) decide what a target may see;
#   - a library links a project library none of its files includes (nor a
#     third-party header that library carries, KORVALEN_CARRIES), a link
#     that lets the layers grow together unseen;
#   - a file includes a project header that its target neither owns nor
#     reaches through its links: an include up the layers or sideways (the
#     compiler would fail too, less clearly).
# What it knows of the targets it reads from CMake itself (sources,
# headers, links), written at generate time, so the layers are declared
# once: in the target_link_libraries of the CMakeLists.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Hands <target> to the layer check.
function(korvalen_check_layers_of target)
  set_property(GLOBAL APPEND PROPERTY KORVALEN_LAYER_TARGETS ${target})
endfunction()

# Adds the check, over every target handed to it; call it once all are
# defined. Every such target is built after the check.
function(korvalen_add_layer_check)
  get_property(targets GLOBAL PROPERTY KORVALEN_LAYER_TARGETS)
  set(content "")
  foreach(target IN LISTS targets)
    # One line per target, fields by tab, list items by "|".
    string(APPEND content "${target}"
      "\t$<TARGET_PROPERTY:${target},TYPE>"
      "\t$<TARGET_PROPERTY:${target},SOURCE_DIR>"
      "\t$<TARGET_PROPERTY:${target},KORVALEN_INCLUDE_AS>"
      "\t$<JOIN:$<TARGET_PROPERTY:${target},KORVALEN_HEADERS>,|>"
      "\t$<JOIN:$<TARGET_PROPERTY:${target},KORVALEN_CARRIES>,|>"
      "\t$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,|>"
      "\t$<JOIN:$<TARGET_PROPERTY:${target},LINK_LIBRARIES>,|>"
      "\t$<JOIN:$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>,|>\n")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/layer_check)
  file(GENERATE OUTPUT ${dir}/targets.tsv CONTENT "${content}")

  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cc
    ${CMAKE_SOURCE_DIR}/src/*.c
    ${CMAKE_SOURCE_DIR}/tools/*.h ${CMAKE_SOURCE_DIR}/tools/*.cc
    ${CMAKE_SOURCE_DIR}/tools/*.c
    ${CMAKE_SOURCE_DIR}/tests/*.h ${CMAKE_SOURCE_DIR}/tests/*.cc
    ${CMAKE_SOURCE_DIR}/tests/*.c)
  set(script ${CMAKE_SOURCE_DIR}/cmake/check_layers.py)
  add_custom_command(OUTPUT ${dir}/passed
    COMMAND ${Python3_EXECUTABLE} ${script} --source-dir ${CMAKE_SOURCE_DIR}
      --targets ${dir}/targets.tsv --passed ${dir}/passed
    DEPENDS ${script} ${dir}/targets.tsv ${files}
    COMMENT "Checking the includes and links of the layers"
    VERBATIM)
  add_custom_target(korvalen_layer_check ALL DEPENDS ${dir}/passed)
  foreach(target IN LISTS targets)
    add_dependencies(${target} korvalen_layer_check)
  endforeach()
endfunction()
