# morvane_area(<area> [DEPS targets...])
#   Builds every .cpp under src/<area> (recursively) into the library
#   morvane_<name>, where <name> is the area with '/' replaced by '_'.
#   Headers are included as "<area>/File.h" relative to src/.
function(morvane_area area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "_" name "${area}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${area}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${area}/*.h
    ${PROJECT_SOURCE_DIR}/src/${area}/*.qrc)
  add_library(morvane_${name} STATIC ${srcs})
  target_include_directories(morvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(morvane_${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(morvane_${name} PUBLIC ${ARG_DEPS})
  set_target_properties(morvane_${name} PROPERTIES AUTOMOC ON AUTORCC ON)
endfunction()

# morvane_tests(<area> [LIBS targets...])
#   Every tests/<area>/*_test.cpp becomes its own GoogleTest executable,
#   registered with ctest. Files in tests/<area>/support/*.cpp are linked into
#   each of them.
#   Executables named in SERIAL (file names without extension) keep the
#   machine to themselves while they run: their tests measure real-time pace
#   against the wall clock, which other tests running at once would disturb.
function(morvane_tests area)
  cmake_parse_arguments(ARG "" "" "LIBS;SERIAL" ${ARGN})
  string(REPLACE "/" "_" name "${area}")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${name}_${base})
    add_executable(${exe} ${t} ${support})
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} morvane_testsupport GTest::gtest GTest::gmock)
    set_target_properties(${exe} PROPERTIES AUTOMOC ON)
    set(serial FALSE)
    if(base IN_LIST ARG_SERIAL)
      set(serial TRUE)
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# morvane_bench(<name> SOURCES files... LIBS targets...)
function(morvane_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS})
  if(TARGET benchmark::benchmark)
    target_link_libraries(bench_${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()

# morvane_benches(<area> [LIBS targets...])
#   Every bench/<area>/*_bench.cpp becomes the executable bench_<area_>_<file>.
#   Benchmarks are built with the tree and run by hand; they print their figures.
function(morvane_benches area)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  string(REPLACE "/" "_" name "${area}")
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(base ${b} NAME_WE)
    morvane_bench(${name}_${base} SOURCES ${b} LIBS ${ARG_LIBS})
  endforeach()
endfunction()
