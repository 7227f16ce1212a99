# One static library per layer, whose headers only its users can include.
#
# korvalen_library(<name> DIR <dir> INCLUDE_AS <prefix> [LINKS <target>...]
#                  [PRIVATE_LINKS <target>...])
#
# builds <name> from the .cc files directly in <dir> (sub-folders are
# libraries of their own; *_test.cc go into the library's test executable,
# tests/CMakeLists.txt) and links it to LINKS, publicly, so that its users
# see what its headers include, and to PRIVATE_LINKS, whose headers its
# users do not see. A folder of headers only makes an interface library.
#
# Its headers are reached as "<prefix>/<file>.h" through an include folder
# of its own in the build tree, which holds a link to each header of <dir>
# and nothing else. A target sees a library's headers only when it links
# that library, so an include that runs up the layers, or sideways to a
# library that is not linked, does not compile. The folder is made afresh
# at every configure run; adding or removing a header re-runs it.
#
# The library is also handed to the layer check (cmake/layer_check.cmake),
# which reads its sources, headers and links.
function(korvalen_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;INCLUDE_AS"
    "LINKS;PRIVATE_LINKS")
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)

  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${include_root})
  file(MAKE_DIRECTORY ${include_root}/${arg_INCLUDE_AS})
  foreach(header IN LISTS headers)
    get_filename_component(file_name ${header} NAME)
    file(CREATE_LINK ${header} ${include_root}/${arg_INCLUDE_AS}/${file_name}
         SYMBOLIC)
  endforeach()

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${include_root})
    target_link_libraries(${name} PUBLIC ${arg_LINKS})
    target_link_libraries(${name} PRIVATE ${arg_PRIVATE_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_root})
    target_link_libraries(${name} INTERFACE ${arg_LINKS})
  endif()
  set_target_properties(${name} PROPERTIES
    KORVALEN_INCLUDE_AS ${arg_INCLUDE_AS}
    KORVALEN_HEADERS "${headers}")
  korvalen_check_layers_of(${name})
endfunction()
