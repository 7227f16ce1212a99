# Script mode: writes OUTPUT with the revision of SOURCE_DIR, touching the
# file only when its content changes.
set(revision "")
set(modified "false")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE revision RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(revision "")
  else()
    # Untracked files count: the build globs its sources, so a new file
    # changes what is built.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} status --porcelain
      OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      set(modified "true")
    endif()
  endif()
endif()
set(content "// Generated at build time; do not edit.
#include \"config/build_info.h\"
namespace korvalen {
const VcsInfo& recordedVcsInfo() {
  static const VcsInfo info{\"${revision}\", \"${modified}\"};
  return info;
}
}  // namespace korvalen
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
