# One folder, one library. Sources are picked up by name so that adding a file
# never means editing the build:
#   *.cpp / *.h              the library quillet_<name>
#   internal/*.cpp, *.h      also the library; headers only this folder may include
#   <part>/...               also the library, for each folder named in PARTS
#                            (each part may have its own internal/)
#   *_testing.cpp / .h       test-only helpers of this folder: the library
#                            quillet_<name>_testing, linked by its tests and by the
#                            tests of later folders that name it in TEST_DEPS
#   *_test.cpp               the test program <name>_tests, registered with ctest
#   *_bench.cpp              the benchmark program <name>_bench (not run by ctest)
#   *_fuzz.cpp               a libFuzzer harness, the program <file name> (only with
#                            QUILLET_FUZZ, which builds no tests or benchmarks)
#   main.cpp                 left out; programs add it themselves
#
# quillet_module(<name> [QT <Qt components>] [DEPS <quillet modules>] [PARTS <subfolders>]
#                [GUI_TESTS] [TEST_DEPS <targets>] [TEST_NEEDS <targets built before the tests>])
#
# DEPS is the folder's place in the layering: the check in scripts/check_layers.py
# reads what every module declares here (written to <build>/layers.txt) and refuses
# an #include of a folder that is not among them.
function(quillet_module name)
  cmake_parse_arguments(M "GUI_TESTS" "" "QT;DEPS;PARTS;TEST_DEPS;TEST_NEEDS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/internal)
  foreach(p ${M_PARTS})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${p})
      message(FATAL_ERROR "quillet_module(${name}): part '${p}' is not a folder")
    endif()
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${p} ${CMAKE_CURRENT_SOURCE_DIR}/${p}/internal)
  endforeach()
  set(globs)
  foreach(d ${dirs})
    list(APPEND globs ${d}/*.cpp ${d}/*.h)
  endforeach()
  file(GLOB all_files CONFIGURE_DEPENDS ${globs})

  set(lib_src)
  set(testing_src)
  set(test_src)
  set(bench_src)
  set(fuzz_src)
  foreach(f ${all_files})
    get_filename_component(base ${f} NAME)
    if(NOT BUILD_TESTING AND base MATCHES "_(test|bench|fuzz)\\.cpp$|_testing\\.(cpp|h)$")
      # A build without tests leaves out what only tests use.
    elseif(base MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_src ${f})
    elseif(base MATCHES "_test\\.cpp$")
      list(APPEND test_src ${f})
    elseif(base MATCHES "_bench\\.cpp$")
      list(APPEND bench_src ${f})
    elseif(base MATCHES "_testing\\.(cpp|h)$")
      list(APPEND testing_src ${f})
    elseif(NOT base STREQUAL "main.cpp")
      list(APPEND lib_src ${f})
    endif()
  endforeach()
  if(NOT lib_src)
    message(FATAL_ERROR "quillet_module(${name}): ${CMAKE_CURRENT_SOURCE_DIR} has no sources")
  endif()

  set(qt_libs)
  foreach(c ${M_QT})
    list(APPEND qt_libs Qt6::${c})
  endforeach()
  set(dep_libs)
  foreach(d ${M_DEPS})
    string(REPLACE "/" "_" d ${d})
    list(APPEND dep_libs quillet_${d})
  endforeach()

  set(target quillet_${name})
  string(REPLACE "/" "_" target ${target})
  add_library(${target} STATIC ${lib_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${dep_libs} ${qt_libs} Qt6::Core)
  quillet_layer(${name} DEPS ${M_DEPS} TEST_DEPS ${M_TEST_DEPS})

  string(REPLACE "/" "_" short ${name})
  set(own_testing)
  if(testing_src)
    set(own_testing ${target}_testing)
    add_library(${own_testing} STATIC ${testing_src})
    set_target_properties(${own_testing} PROPERTIES LINKER_LANGUAGE CXX)
    target_link_libraries(${own_testing} PUBLIC ${target} quillet_testsupport GTest::gtest GTest::gmock)
  endif()
  if(QUILLET_FUZZ)
    # One program per harness; the fuzzing build has no tests.
    foreach(f ${fuzz_src})
      get_filename_component(fuzzer ${f} NAME_WE)
      add_executable(${fuzzer} ${f})
      target_link_libraries(${fuzzer} PRIVATE ${target})
      target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
      add_dependencies(quillet_fuzzers ${fuzzer})
    endforeach()
    return()
  endif()
  if(QUILLET_TSAN AND M_GUI_TESTS)
    # The distribution's Qt is not built with ThreadSanitizer: its own pooled
    # threads of the widget layer give reports that no code of ours can mend,
    # so the window suites are left out of that build.
    set(test_src)
  endif()
  if(test_src)
    add_executable(${short}_tests ${test_src})
    if(M_GUI_TESTS)
      set(test_main quillet_testmain_gui)
    else()
      set(test_main quillet_testmain_core)
    endif()
    target_link_libraries(${short}_tests PRIVATE ${target} ${own_testing} ${test_main} ${M_TEST_DEPS}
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
    target_link_libraries(${short}_bench PRIVATE ${target} ${own_testing} ${M_TEST_DEPS} quillet_testsupport
      benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()

function(quillet_add_need target need)
  if(NOT TARGET ${need})
    message(FATAL_ERROR "${target} needs ${need}, which no folder defines")
  endif()
  add_dependencies(${target} ${need})
endfunction()

# quillet_program(<executable> <module>): main.cpp of this folder linked with
# the folder's library.
function(quillet_program exe module)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
    message(FATAL_ERROR "quillet_program(${exe}): ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp is missing")
  endif()
  add_executable(${exe} main.cpp)
  target_link_libraries(${exe} PRIVATE quillet_${module})
  install(TARGETS ${exe} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# quillet_layer(<name> DEPS <modules> TEST_DEPS <targets>): records a folder's
# place in the layering for the check (quillet_module does it for its folder).
function(quillet_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS" ${ARGN})
  string(REPLACE ";" " " deps_text "${L_DEPS}")
  string(REPLACE ";" " " test_text "${L_TEST_DEPS}")
  set_property(GLOBAL APPEND PROPERTY QUILLET_LAYERS "${name}: ${deps_text} | tests: ${test_text}")
endfunction()

# Writes <build>/layers.txt: one line per module, "name: dep dep ...", in the
# order the folders were added, then " | tests: " and the targets its tests link
# besides. The layering check reads it.
function(quillet_write_layers)
  get_property(layers GLOBAL PROPERTY QUILLET_LAYERS)
  set(text "")
  foreach(l ${layers})
    string(APPEND text "${l}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${text}")
endfunction()
