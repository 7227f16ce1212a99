# The fuzz build (bench/fuzz): libFuzzer exists for clang only. Every
# library is compiled with the fuzzer's coverage hooks and with
# AddressSanitizer and UndefinedBehaviorSanitizer; the targets themselves
# link the fuzzer's main (bench/fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KORVALEN_BUILD_FUZZERS needs clang: configure a "
    "build directory of its own with CC=clang CXX=clang++ (bench/fuzz/run.sh)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
  -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)
# The sanitizers replace operator new and delete; a static libstdc++ would
# bring its own.
set(KORVALEN_STATIC_CXX_RUNTIME OFF)
