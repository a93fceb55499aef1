# Target helpers: a target takes every .cpp below its folders, except those under tests/,
# and its tests are every .cpp under a tests/ folder there, in one GoogleTest executable.

function(pelko_sources out)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "/tests/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

function(pelko_test_sources out)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all INCLUDE REGEX "/tests/")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# pelko_tests(<name> DIRS <folders...> LINKS <targets...>)
function(pelko_tests name)
  cmake_parse_arguments(A "" "" "DIRS;LINKS" ${ARGN})
  if(NOT PELKO_BUILD_TESTS)
    return()
  endif()
  pelko_test_sources(tests ${A_DIRS})
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${A_LINKS} PelkoTesting GTest::gmock GTest::gtest GTest::gtest_main)
  pelko_unity_compilation(${name} 0)
  pelko_test_suites(${name})
endfunction()

# CTest runs each GoogleTest suite of a test executable as one test (see PelkoTestSuites.cmake):
# the suites are listed once the executable is built, and CTest reads that list when it starts.
function(pelko_test_suites target)
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(script "${CMAKE_SOURCE_DIR}/cmake/PelkoTestSuites.cmake")
  add_custom_command(OUTPUT "${suites_file}"
    COMMAND ${CMAKE_COMMAND} -D "EXE=$<TARGET_FILE:${target}>" -D "WORKDIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "OUT=${suites_file}" -P "${script}"
    DEPENDS ${target} "${script}"
    VERBATIM)
  add_custom_target(${target}Suites ALL DEPENDS "${suites_file}")
  # Until the executable is built, a test stands in for it that fails, so a missing build is never
  # a quiet pass.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

option(PELKO_UNITY_BUILD "Compile the sources of each folder together in a few units" ON)

# How the libraries and the test executables are compiled. Most of a file's compile time goes to
# what all files share: the standard, JSON and testing headers, parsed and their templates
# instantiated again for every file. So the files of one folder are compiled together: a test
# folder as one unit, a library folder in units of at most eight files (taken in name order), which
# keeps each unit stable: a new file changes only the units of its own folder. A file-local name
# that a neighbour in the same unit also defines fails to compile with both definitions named
# (rename it, or give the file a namespace of its own inside pelko, as some test files have); a file
# whose private state holds file-local types is compiled alone (SKIP_UNITY_BUILD_INCLUSION, set
# beside its target), as g++ warns of such types once the file is not its unit's main file.
# Configure with -DPELKO_UNITY_BUILD=OFF to compile file by file (quicker while iterating on one).
# Precompiled headers were measured and left out: next to these units they cost more to load than
# they save.
function(pelko_unity_compilation target files_per_unit)
  if(NOT PELKO_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    get_filename_component(folder ${src} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" group)
    if(files_per_unit EQUAL 0)
      if(NOT folder MATCHES "/tests$")
        continue()  # test fixtures below a tests/ folder compile on their own
      endif()
    else()
      if(NOT DEFINED files_in_${group})
        set(files_in_${group} 0)
      endif()
      math(EXPR unit "${files_in_${group}} / ${files_per_unit}")
      math(EXPR files_in_${group} "${files_in_${group}} + 1")
      string(APPEND group "_${unit}")
    endif()
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# pelko_library(<name> SHARED|STATIC DIRS <folders...> LINKS <targets...> [TEST_LINKS ...])
function(pelko_library name type)
  cmake_parse_arguments(A "" "" "DIRS;LINKS;TEST_LINKS" ${ARGN})
  pelko_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_library(${name} ${type} ${srcs})
  pelko_unity_compilation(${name} 8)
  # A shared library exports no inline function of its own: each user compiles those from the
  # headers anyway, and the thousands of exported copies made every program's start look them up
  # and relocate them. Their static variables stay shared (the compiler keeps them exported).
  set_target_properties(${name} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LINKS})
  pelko_tests(${name}Tests DIRS ${A_DIRS} LINKS ${name} ${A_TEST_LINKS})
endfunction()

# pelko_program(<name> DIRS <folders...> LINKS <targets...>)
function(pelko_program name)
  cmake_parse_arguments(A "" "" "DIRS;LINKS;TEST_LINKS" ${ARGN})
  pelko_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
endfunction()
