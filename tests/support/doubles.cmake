# Test doubles shared by the tests, the benchmarks and the fuzz targets: a clock that moves only
# when told to and a repeatable random source. Built whenever any of those is.
add_library(qv_test_doubles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/manual_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seeded_random.cpp)
target_include_directories(qv_test_doubles PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(qv_test_doubles PUBLIC qv_crypto qv_platform)
qv_strict(qv_test_doubles)
