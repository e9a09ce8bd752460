# The relay, the keep-awake lease and their platform parts, added to the zelkhost library;
# their tests; and the fuzzers (-DZELK_FUZZ=ON with clang++).
get_filename_component(ZELK_HOST_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
get_filename_component(ZELK_ROOT_DIR "${ZELK_HOST_DIR}/.." ABSOLUTE)

target_sources(zelkhost PRIVATE
  ${ZELK_HOST_DIR}/relay.cpp
  ${ZELK_HOST_DIR}/relay_route.cpp
  ${ZELK_HOST_DIR}/journal.cpp
  ${ZELK_HOST_DIR}/lease.cpp)

if(WIN32)
  target_sources(zelkhost PRIVATE
    ${ZELK_HOST_DIR}/platform/upstream_win32.cpp
    ${ZELK_HOST_DIR}/platform/durable_win32.cpp
    ${ZELK_HOST_DIR}/platform/power_win32.cpp)
  target_link_libraries(zelkhost PUBLIC winhttp)
else()
  find_package(CURL REQUIRED)
  find_package(Threads REQUIRED)
  target_sources(zelkhost PRIVATE
    ${ZELK_HOST_DIR}/platform/upstream_posix.cpp
    ${ZELK_HOST_DIR}/platform/durable_posix.cpp
    ${ZELK_HOST_DIR}/platform/power_posix.cpp)
  target_link_libraries(zelkhost PUBLIC CURL::libcurl Threads::Threads)
endif()

if(NOT CMAKE_CROSSCOMPILING AND NOT ZELK_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
  find_program(ZELK_NODE node REQUIRED)

  add_executable(relay_test ${ZELK_HOST_DIR}/relay_test.cpp ${ZELK_HOST_DIR}/lease_test.cpp
    ${ZELK_HOST_DIR}/journal_test.cpp)
  target_link_libraries(relay_test PRIVATE zelkhost GTest::gtest_main)
  gtest_discover_tests(relay_test DISCOVERY_TIMEOUT 30)

  # Against the fake exchange and, once built, the real radazav.
  add_executable(relay_it_test ${ZELK_HOST_DIR}/upstream_test.cpp ${ZELK_HOST_DIR}/relay_it_test.cpp)
  target_link_libraries(relay_it_test PRIVATE zelkhost zelk_test_http CURL::libcurl GTest::gtest_main)
  if(TARGET radazav)
    set(ZELK_RADAZAV $<TARGET_FILE:radazav>)
    add_dependencies(relay_it_test radazav)
  else()
    set(ZELK_RADAZAV ${CMAKE_BINARY_DIR}/radazav)
  endif()
  target_compile_definitions(relay_it_test PRIVATE
    ZELK_NODE="${ZELK_NODE}"
    ZELK_FAKE_EXCHANGE="${ZELK_ROOT_DIR}/test/fakes/exchange.mjs"
    ZELK_RADAZAV="${ZELK_RADAZAV}")
  # The WinHTTP client, cross-built and run under wine against the same fake.
  find_program(ZELK_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_program(ZELK_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  set(ZELK_WINE_CHECK "")
  if(ZELK_MINGW_CXX AND ZELK_WINE)
    set(ZELK_WINE_CHECK ${CMAKE_BINARY_DIR}/upstream_check.exe)
    add_custom_command(OUTPUT ${ZELK_WINE_CHECK}
      COMMAND ${ZELK_MINGW_CXX} -std=c++20 -O2 -static -I${ZELK_HOST_DIR}
              ${ZELK_HOST_DIR}/upstream_wine_check.cpp ${ZELK_HOST_DIR}/platform/upstream_win32.cpp
              -lwinhttp -o ${ZELK_WINE_CHECK}
      DEPENDS ${ZELK_HOST_DIR}/upstream_wine_check.cpp ${ZELK_HOST_DIR}/platform/upstream_win32.cpp
              ${ZELK_HOST_DIR}/upstream.h
      VERBATIM)
    add_custom_target(upstream_check ALL DEPENDS ${ZELK_WINE_CHECK})
    add_dependencies(relay_it_test upstream_check)
  endif()
  target_compile_definitions(relay_it_test PRIVATE
    ZELK_WINE="${ZELK_WINE}" ZELK_WINE_CHECK="${ZELK_WINE_CHECK}"
    ZELK_WINE_PREFIX="${CMAKE_BINARY_DIR}/wineprefix-relay")
  gtest_discover_tests(relay_it_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

option(ZELK_FUZZ "Build the libFuzzer targets (needs clang++)" OFF)
if(ZELK_FUZZ)
  set(ZELK_FUZZ_RUNS 10000000 CACHE STRING "Executions per fuzzer in the fuzz target")
  set(ZELK_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1)
  set(ZELK_FUZZERS)
  function(zelk_fuzzer name)
    add_executable(${name} ${ZELK_HOST_DIR}/fuzz/${name}.cpp ${ARGN})
    target_include_directories(${name} PRIVATE ${ZELK_HOST_DIR})
    target_compile_options(${name} PRIVATE ${ZELK_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE ${ZELK_FUZZ_FLAGS})
    set(ZELK_FUZZERS ${ZELK_FUZZERS} ${name} PARENT_SCOPE)
  endfunction()
  zelk_fuzzer(order_fuzz ${ZELK_HOST_DIR}/relay.cpp ${ZELK_HOST_DIR}/journal.cpp
    ${ZELK_HOST_DIR}/platform/durable_posix.cpp)
  zelk_fuzzer(awake_fuzz ${ZELK_HOST_DIR}/handler.cpp ${ZELK_HOST_DIR}/fuzz/handler_stubs.cpp)
  zelk_fuzzer(path_fuzz ${ZELK_HOST_DIR}/handler.cpp ${ZELK_HOST_DIR}/fuzz/handler_stubs.cpp)
  # Whole requests, with room past the header limit so over-long headers and trailers are tried.
  zelk_fuzzer(request_fuzz ${ZELK_HOST_DIR}/handler.cpp ${ZELK_HOST_DIR}/fuzz/handler_stubs.cpp)
  target_compile_options(request_fuzz PRIVATE -include utility)
  set(ZELK_FUZZ_MAX_LENS "request_fuzz=131072")

  set(ZELK_FUZZ_FILES)
  foreach(f ${ZELK_FUZZERS})
    list(APPEND ZELK_FUZZ_FILES $<TARGET_FILE:${f}>)
  endforeach()
  add_custom_target(fuzz
    COMMAND ${CMAKE_COMMAND} "-DFUZZERS=${ZELK_FUZZ_FILES}" -DRUNS=${ZELK_FUZZ_RUNS}
            "-DMAX_LENS=${ZELK_FUZZ_MAX_LENS}"
            -DCORPUS=${CMAKE_BINARY_DIR}/corpus -DSEEDS=${ZELK_HOST_DIR}/fuzz/seeds
            -P ${ZELK_HOST_DIR}/fuzz/run-all.cmake
    DEPENDS ${ZELK_FUZZERS} VERBATIM)
endif()
