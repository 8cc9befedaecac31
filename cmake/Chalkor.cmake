# Shared helpers for the module CMakeLists.

# Our own code builds warning-free with these.
function(chalkor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# chalkor_library(NAME [STATIC|SHARED] [QT] DEPS ...)
# Sources: every *.cpp below the module folder except tests/.
function(chalkor_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;QT" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  chalkor_warnings(${name})
endfunction()

# chalkor_tests(MODULE DEPS ...): one GoogleTest executable per module from tests/*_test.cpp.
function(chalkor_tests module)
  if(NOT CHALKOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_sources)
    return()
  endif()
  set(exe ${module}_tests)
  add_executable(${exe} ${test_sources})
  target_link_libraries(${exe} PRIVATE ${module} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${exe} PRIVATE
      CHALKOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      CHALKOR_CORPUS_DIR="${CHALKOR_CORPUS_DIR}"
      CHALKOR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  chalkor_warnings(${exe})
  # Suites named *Corpus read the real-file corpus and carry the label "corpus" instead of "unit".
  # A list passed through PROPERTIES loses its second item on the way to the discovered tests, so
  # the module's name is a label of the folder, which CTest gives every test in it
  # (ctest -L pdf_cos).
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-*Corpus.*"
                       PROPERTIES LABELS unit)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "*Corpus.*"
                       PROPERTIES LABELS corpus)
  set_property(DIRECTORY APPEND PROPERTY LABELS ${module})
endfunction()
