# qv_module(<name> [DEPS <targets>...])
# Builds the static library qv_<name> from every .cpp under src/<name>/.
# The include root is src/, so code includes "foundation/file_cluster.h".
function(qv_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(NOT sources)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/qv_${name}_empty.cpp")
    file(WRITE "${stub}" "// module qv_${name} has no sources yet\n")
    set(sources "${stub}")
  endif()
  add_library(qv_${name} STATIC ${sources})
  target_include_directories(qv_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(qv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# qv_test_timeout(<out_var> <seconds>)
# A test's time limit in this build: the race detector runs the code several times slower.
function(qv_test_timeout out_var seconds)
  if(QV_TSAN)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set(${out_var} ${seconds} PARENT_SCOPE)
endfunction()

# qv_sanitizer_environment(<out_var>)
# The test properties that point a sanitized build's tests at their suppressions.
function(qv_sanitizer_environment out_var)
  set(properties "")
  if(QV_SANITIZE)
    # The outside leaks the suppressions name: fontconfig's configuration, glibc's locales.
    # Fontconfig is built without frame pointers: only the full unwinder reaches the function
    # of its own that loaded the configuration, which the suppression names (the fast one
    # stops inside the library, and only the whole library could then be named). It makes
    # each allocation slower.
    set(properties ENVIRONMENT
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp fast_unwind_on_malloc=0")
  endif()
  if(QV_TSAN)
    set(properties ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp second_deadlock_stack=1")
  endif()
  set(${out_var} "${properties}" PARENT_SCOPE)
endfunction()

# qv_tests(<module> [DEPS <targets>...] [LABEL <label>])
# Every tests/<module>/*_test.cpp becomes one test program linked with qv_<module>.
# A file named *_slow_test.cpp gets the label "slow" instead, and runs alone.
function(qv_tests module)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp")
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name "${test_source}" NAME_WE)
    set(target "${module}_${test_name}")
    add_executable(${target} "${test_source}" ${helpers})
    if(TARGET qv_${module})
      target_link_libraries(${target} PRIVATE qv_${module})
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock qv_test_language)
    if(TARGET qv_test_common)
      target_link_libraries(${target} PRIVATE qv_test_common qv_test_process)
    endif()
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    target_compile_definitions(${target} PRIVATE
      QV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      QV_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}"
      QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # FFmpeg is not instrumented: its slice threads' hand-overs are unseen by the race
    # detector, so those frames (and only those) are suppressed by name.
    qv_sanitizer_environment(extra_properties)
    qv_test_timeout(timeout 600)
    set(label ${ARG_LABEL})
    set(serial FALSE)
    if(test_name MATCHES "_slow_test$")
      # Slow tests measure speed in real time: they run alone, never beside other tests.
      set(label slow)
      set(serial TRUE)
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS ${label} TIMEOUT ${timeout} RUN_SERIAL ${serial} ${extra_properties})
  endforeach()
endfunction()

# qv_fuzz_target(<name> <sources>... LIBS <targets>...)
# A libFuzzer program over one reader of outside data. Only clang has libFuzzer; configure
# with -DQV_FUZZ=ON so that the libraries' own code is instrumented too.
function(qv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# qv_program_test(<name> <sources>... LIBS <targets>... [TIMEOUT <s>])
# An integration test program that starts the built executable (QV_PROGRAM names it).
function(qv_program_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_test_common qv_test_language GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    QV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    QV_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}"
    QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QV_PROGRAM="$<TARGET_FILE:quivanda>")
  add_dependencies(${name} quivanda)
  # The program runs under the same sanitizers as the test: it reads the same suppressions.
  qv_sanitizer_environment(extra_properties)
  qv_test_timeout(timeout ${ARG_TIMEOUT})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS integration TIMEOUT ${timeout} ${extra_properties})
endfunction()
