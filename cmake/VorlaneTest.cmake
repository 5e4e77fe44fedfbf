# VORLANE_TEST_TIMEOUT: the time limit of every test, in seconds, so that a
# test that hangs fails by its own name instead of running until the CI limit.
# Optimised builds run the slowest test in well under a minute; unoptimised
# and sanitizer builds run up to ten times slower.
if(NOT DEFINED VORLANE_TEST_TIMEOUT)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VORLANE_SANITIZE)
    set(VORLANE_TEST_TIMEOUT 300)
  else()
    set(VORLANE_TEST_TIMEOUT 1500)
  endif()
endif()

# vorlane_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per subsystem, linked with the shared test main
# (which sets flush-to-zero and denormals-are-zero), registered with CTest.
function(vorlane_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vorlane_test_main ${T_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE VORLANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  include(GoogleTest)
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${VORLANE_TEST_TIMEOUT}
                       DISCOVERY_TIMEOUT 60)
endfunction()
