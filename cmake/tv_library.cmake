# tv_library(NAME DEPS...) builds a static library from every .cpp file of the
# calling directory, so that adding a source file needs no CMake change.
function(tv_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# tv_program(NAME DEPS...) builds one executable from every .cpp file of the
# calling directory.
function(tv_program name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# Where a test finds the built programs and the source tree. Under Wine the
# build machine's file system is drive Z:, and a path without a drive letter
# would be taken on whatever drive the test has made current.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(TV_TEST_PATH_PREFIX "Z:")
else()
  set(TV_TEST_PATH_PREFIX "")
endif()

# tv_test(NAME DEPS... [POSIX_ONLY FILES...] [WINDOWS_ONLY FILES...]) builds
# one GoogleTest executable from every .cpp file of the calling directory and
# registers its tests with CTest. The files after POSIX_ONLY (tests that need
# fork, a pseudo-terminal or resource limits, or that test the POSIX
# implementation) are left out of a Windows build, those after WINDOWS_ONLY
# out of every other.
function(tv_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "POSIX_ONLY;WINDOWS_ONLY")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    set(left_out ${arg_POSIX_ONLY})
  else()
    set(left_out ${arg_WINDOWS_ONLY})
  endif()
  foreach(file ${left_out})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(sources)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      TV_BIN_DIR="${TV_TEST_PATH_PREFIX}${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      TV_SOURCE_DIR="${TV_TEST_PATH_PREFIX}${CMAKE_SOURCE_DIR}")
    # Listing the tests under Wine can take long on a busy machine.
    if(CMAKE_CROSSCOMPILING)
      set(discovery_timeout 300)
    else()
      set(discovery_timeout 60)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery_timeout}
      PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# The tests of `name` whose names match `filter` (a GoogleTest filter), once
# more with TAVREL_TEST_MANDATORY_LOCKS=1: the POSIX build's region locks
# then bind transfers as Windows locks do. Their names begin with
# "MandatoryLocks.". Windows builds enforce the locks themselves.
function(tv_mandatory_lock_tests name filter)
  if(WIN32 OR NOT TARGET ${name})
    return()
  endif()
  gtest_discover_tests(${name} TEST_FILTER ${filter} TEST_PREFIX "MandatoryLocks."
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ENVIRONMENT TAVREL_TEST_MANDATORY_LOCKS=1)
endfunction()
