# mk900_add_test_program(<name> [LIBS <libs>...] [OPTIMISED <files>...])
# One GoogleTest program from every *.cpp of the calling folder, compiled as
# a unity build (see mk900_unity_build); each test case becomes its own CTest
# test so that `ctest -j` spreads them.
#
# OPTIMISED names the folder's files whose tests start processes or exercise
# process exit and library unload, with the files those need: faults there
# may show only in optimised code. With MK900_OPTIMISED_TESTS (the default
# preset's optimised build) the program is built from those files alone, as
# <name>_optimised, and its tests carry the label `optimised`; a program
# without such files stays out of that build.
function(mk900_add_test_program name)
  cmake_parse_arguments(ARG "" "" "LIBS;OPTIMISED" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(properties TIMEOUT 300)
  if(MK900_OPTIMISED_TESTS AND ARG_OPTIMISED)
    list(TRANSFORM ARG_OPTIMISED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
    list(APPEND properties LABELS optimised)
  endif()
  add_executable(${name} ${sources})
  mk900_test_only_program(${name})
  mk900_unity_build(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_testing GTest::gtest GTest::gtest_main GTest::gmock)
  if(MK900_OPTIMISED_TESTS)
    if(NOT ARG_OPTIMISED)
      # The target stays for the folder's own settings of it, unbuilt.
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
      return()
    endif()
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name}_optimised)
  endif()
  # One variable only: the discovered tests' properties are expanded as a list
  # once more, so a second variable would become a property of its own. The
  # library folder is found beside the program folder.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties} ENVIRONMENT "MK900_BUILD_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# mk900_add_fuzz_target(<name> SOURCES <src>... LIBS <libs>... CORPUS <dir>)
# With MK900_FUZZ the target is a libFuzzer program, and the target
# fuzz_targets builds every one of them. Otherwise it is built with a small
# driver that feeds every file of the corpus once, and that run is a test.
function(mk900_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  mk900_test_only_program(${name})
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

# mk900_test_only_program(<target>...)
# Programs built only for the tests (the test programs, the processes they
# start, seed writers) go to <build>/test-bin, beside bin/ and lib/, so that
# bin/ holds the user's programs alone. Tests find them there with
# platform::testing::build_program.
function(mk900_test_only_program)
  set_target_properties(${ARGN} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
endfunction()

# mk900_unity_build(<target>...)
# Compiles the targets' sources in batches of 16 (a unity build): their many
# small files share one parse of the headers they all include. Every file of
# such a target must compile together with its batch neighbours: names of an
# unnamed namespace or static ones must not repeat across its files.
function(mk900_unity_build)
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endfunction()
