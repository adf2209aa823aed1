# Shared build rules for the project's components.

set(BRUNDAX_WARNINGS -Wall -Wextra)
if(BRUNDAX_WERROR)
  list(APPEND BRUNDAX_WARNINGS -Werror)
endif()

if(BRUNDAX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BRUNDAX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BRUNDAX_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(brundax_warnings target)
  target_compile_options(${target} PRIVATE ${BRUNDAX_WARNINGS})
endfunction()

# brundax_library(NAME <target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# Builds every src/*.cpp of the current folder into a static library whose
# public headers live in include/.
function(brundax_library)
  cmake_parse_arguments(A "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(_src)
    add_library(${A_NAME} STATIC ${_src})
    target_include_directories(${A_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${A_NAME} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    brundax_warnings(${A_NAME})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${A_NAME} INTERFACE ${A_DEPS})
  endif()
endfunction()

# brundax_tests(NAME <exe> [DEPS <targets...>] [FOLDER <folder>])
# One GoogleTest executable from every .cpp of the current folder's tests/ (or of FOLDER).
function(brundax_tests)
  cmake_parse_arguments(A "" "NAME;FOLDER" "DEPS" ${ARGN})
  if(NOT BRUNDAX_TESTS)
    return()
  endif()
  if(NOT A_FOLDER)
    set(A_FOLDER ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${A_FOLDER}/*.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${A_NAME} ${_src})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE
    BRUNDAX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRUNDAX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
    BRUNDAX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  brundax_warnings(${A_NAME})
  gtest_discover_tests(${A_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "BRUNDAX_TESTDATA_DIR=${PROJECT_SOURCE_DIR}/../shared/testdata")
endfunction()

# brundax_fuzz(NAME <exe> SOURCES <files...> [DEPS <targets...>] [CORPUS <dirs...>] [OPTIONS <flags...>])
# A libFuzzer target; ctest runs it for BRUNDAX_FUZZ_SECONDS, seeded from the CORPUS folders. OPTIONS
# are libFuzzer flags of this target (e.g. a tighter -malloc_limit_mb or -timeout), given after the
# common memory limits so they win; both go to fuzz/targets/<name>.options, which scripts/fuzz reads.
function(brundax_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;OPTIONS;CORPUS" ${ARGN})
  if(NOT BRUNDAX_FUZZ)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  brundax_warnings(${A_NAME})
  # Every input is held to a memory limit: no single allocation above 1 GiB and no more than 2 GiB
  # resident, so an input that makes the reader allocate far beyond its own size is a finding.
  set(_limits -rss_limit_mb=2048 -malloc_limit_mb=1024 ${A_OPTIONS})
  set(_args -max_total_time=${BRUNDAX_FUZZ_SECONDS} -seed=1 -timeout=10 ${_limits})
  if(A_CORPUS)
    set(_work ${PROJECT_BINARY_DIR}/fuzz/${A_NAME}-corpus)
    list(JOIN A_CORPUS "' '" _seeds)
    add_test(NAME ${A_NAME} COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${_work}' && exec \"$0\" \"$@\" '${_work}' '${_seeds}'" $<TARGET_FILE:${A_NAME}> ${_args})
  else()
    add_test(NAME ${A_NAME} COMMAND $<TARGET_FILE:${A_NAME}> ${_args})
  endif()
  set_tests_properties(${A_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
  # scripts/fuzz builds every target through brundax_fuzz_all and reads each
  # target's seed folders from fuzz/targets/<name>.corpus, one per line.
  if(NOT TARGET brundax_fuzz_all)
    add_custom_target(brundax_fuzz_all)
    file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/fuzz/targets)
  endif()
  add_dependencies(brundax_fuzz_all ${A_NAME})
  list(JOIN A_CORPUS "\n" _lines)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz/targets/${A_NAME}.corpus "${_lines}")
  list(JOIN _limits " " _options)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz/targets/${A_NAME}.options "${_options}")
endfunction()

# brundax_bench(NAME <exe> SOURCES <files...> [DEPS <targets...>] [GBENCH])
# A benchmark program in bin/; GBENCH links Google Benchmark's main.
function(brundax_bench)
  cmake_parse_arguments(A "GBENCH" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT BRUNDAX_BENCH)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS})
  if(A_GBENCH)
    target_link_libraries(${A_NAME} PRIVATE benchmark::benchmark benchmark::benchmark_main)
  endif()
  brundax_warnings(${A_NAME})
endfunction()
