# vorlane_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per subsystem, linked with the shared test main
# (which sets flush-to-zero and denormals-are-zero), registered with CTest.
function(vorlane_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vorlane_test_main ${T_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE VORLANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  include(GoogleTest)
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABEL}" DISCOVERY_TIMEOUT 60)
endfunction()
