# TOVRIK_FUZZ: the fuzz targets (fuzz/) as libFuzzer programs. Needs clang with
# its libFuzzer runtime (scripts/setup.sh --fuzz installs them); every source is
# instrumented for the fuzzer's coverage, with AddressSanitizer and
# UndefinedBehaviorSanitizer (TOVRIK_SANITIZE). scripts/fuzz.sh configures such
# a build in build-fuzz/.
option(TOVRIK_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
if(TOVRIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVRIK_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++-14)")
  endif()
  if(NOT TOVRIK_SANITIZE)
    message(FATAL_ERROR "TOVRIK_FUZZ goes with TOVRIK_SANITIZE=ON")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
