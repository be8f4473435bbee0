# mk900_add_test_program(<name> [LIBS <libs>...])
# One GoogleTest program from every *.cpp of the calling folder; each test
# case becomes its own CTest test so that `ctest -j` spreads them.
function(mk900_add_test_program name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing GTest::gtest GTest::gtest_main GTest::gmock)
  # One variable only: the discovered tests' properties are expanded as a list
  # once more, so a second variable would become a property of its own. The
  # library folder is found beside the program folder.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "MK900_BUILD_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# mk900_add_fuzz_target(<name> SOURCES <src>... LIBS <libs>... CORPUS <dir>)
# With MK900_FUZZ the target is a libFuzzer program, and the target
# fuzz_targets builds every one of them. Otherwise it is built with a small
# driver that feeds every file of the corpus once, and that run is a test.
function(mk900_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(MK900_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzz_targets)
      add_custom_target(fuzz_targets)
    endif()
    add_dependencies(fuzz_targets ${name})
  else()
    target_link_libraries(${name} PRIVATE platform_fuzz_driver)
    if(MK900_BUILD_TESTS)
      add_test(NAME ${name}.corpus COMMAND ${name} ${ARG_CORPUS})
    endif()
  endif()
endfunction()
