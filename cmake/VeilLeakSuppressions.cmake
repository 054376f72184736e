# LeakSanitizer's list of leaks to ignore (tests/lsan.supp), built into every program of
# the sanitizer build: a test, and the gateway or stand-in it starts, then report the same
# whether ctest runs them or a developer runs them by hand, with no LSAN_OPTIONS to set.
set(veil_lsan_supp "${PROJECT_SOURCE_DIR}/tests/lsan.supp")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${veil_lsan_supp}")
file(READ "${veil_lsan_supp}" VEIL_LSAN_SUPPRESSIONS)
configure_file("${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.cpp.in"
               "${PROJECT_BINARY_DIR}/generated/lsan_suppressions.cpp" @ONLY)
add_library(veil_lsan_suppressions STATIC "${PROJECT_BINARY_DIR}/generated/lsan_suppressions.cpp")
# Every target defined after this links it; nothing calls the function, so each program
# asks the linker to take it from the archive.
link_libraries(veil_lsan_suppressions)
add_link_options(LINKER:--undefined=__lsan_default_suppressions)
