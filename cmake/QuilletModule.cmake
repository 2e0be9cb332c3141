# One folder, one library. Sources are picked up by name so that adding a file
# never means editing the build:
#   *.cpp / *.h            the library quillet_<name>
#   *_test.cpp             the test program <name>_tests, registered with ctest
#   *_bench.cpp            the benchmark program <name>_bench (not run by ctest)
#   main.cpp               left out; programs add it themselves
#
# quillet_module(<name> [QT <Qt components>] [DEPS <quillet modules>] [GUI_TESTS]
#                [TEST_DEPS <targets>] [TEST_NEEDS <targets built before the tests>])
function(quillet_module name)
  cmake_parse_arguments(M "GUI_TESTS" "" "QT;DEPS;TEST_DEPS;TEST_NEEDS" ${ARGN})
  file(GLOB all_cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB all_h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(lib_src ${all_h})
  set(test_src)
  set(bench_src)
  foreach(f ${all_cpp})
    get_filename_component(base ${f} NAME)
    if(base MATCHES "_test\\.cpp$")
      list(APPEND test_src ${f})
    elseif(base MATCHES "_bench\\.cpp$")
      list(APPEND bench_src ${f})
    elseif(NOT base STREQUAL "main.cpp")
      list(APPEND lib_src ${f})
    endif()
  endforeach()

  set(qt_libs)
  foreach(c ${M_QT})
    list(APPEND qt_libs Qt6::${c})
  endforeach()
  set(dep_libs)
  foreach(d ${M_DEPS})
    list(APPEND dep_libs quillet_${d})
  endforeach()

  if(NOT all_cpp)
    return()  # a folder not yet filled in
  endif()

  set(target quillet_${name})
  string(REPLACE "/" "_" target ${target})
  add_library(${target} STATIC ${lib_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${dep_libs} ${qt_libs} Qt6::Core)

  string(REPLACE "/" "_" short ${name})
  if(test_src)
    add_executable(${short}_tests ${test_src})
    if(M_GUI_TESTS)
      set(test_main quillet_testmain_gui)
    else()
      set(test_main quillet_testmain_core)
    endif()
    target_link_libraries(${short}_tests PRIVATE ${target} ${test_main} ${M_TEST_DEPS}
      GTest::gtest GTest::gmock)
    foreach(n ${M_TEST_NEEDS})
      # The programs a test starts may be defined in a later folder.
      cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL quillet_add_need [[${short}_tests]] [[${n}]])")
    endforeach()
    gtest_discover_tests(${short}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLET_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                 TIMEOUT 300)
  endif()
  if(bench_src AND benchmark_FOUND)
    add_executable(${short}_bench ${bench_src})
    # benchmark_main supplies main() unless one of the files defines its own.
    target_link_libraries(${short}_bench PRIVATE ${target} ${M_TEST_DEPS} benchmark::benchmark benchmark::benchmark_main)
    if(TARGET quillet_testsupport)
      target_link_libraries(${short}_bench PRIVATE quillet_testsupport)
    endif()
  endif()
endfunction()

function(quillet_add_need target need)
  if(TARGET ${need})
    add_dependencies(${target} ${need})
  endif()
endfunction()

# quillet_program(<executable> <module>): main.cpp of this folder linked with
# the folder's library.
function(quillet_program exe module)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    add_executable(${exe} main.cpp)
    target_link_libraries(${exe} PRIVATE quillet_${module})
    install(TARGETS ${exe} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()
