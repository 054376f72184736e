# veil_add_test(NAME n KIND unit|integration|e2e AREA area SOURCES ... [LIBS ...] [SERIAL])
# One GoogleTest program; every test case becomes a ctest test labelled with its
# kind and area, so `ctest -L crypto` or `ctest -L unit` runs a slice. SERIAL runs its
# cases with no other test beside them (for fixed ports, which other tests' sockets
# could be holding).
function(veil_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;KIND;AREA;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT VEIL_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main veil_warnings)
  target_compile_definitions(${T_NAME} PRIVATE
    VEIL_BINARY_DIR="${PROJECT_BINARY_DIR}" VEIL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are set after discovery: a list value does not survive gtest_discover_tests.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
  set(serial "")
  if(T_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  file(WRITE "${labels_file}"
    "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_KIND};${T_AREA}\"${serial})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

if(VEIL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
