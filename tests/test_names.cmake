# cmake -DCTEST=<ctest> -DBUILD_DIR=<dir> -DLIMIT=<n> -P test_names.cmake
# Fails when `ctest -N` in BUILD_DIR lists a test whose name has LIMIT
# characters or more, or lists no test at all.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${status}")
endif()

# A name's own ';', '[' and ']' would split or join CMake list items; each
# becomes one other character, so lengths stay.
string(REGEX REPLACE "[][;]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(long)
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Test +#[0-9]+: (.*)$")
    math(EXPR count "${count} + 1")
    set(name "${CMAKE_MATCH_1}")
    string(LENGTH "${name}" length)
    if(NOT length LESS LIMIT)
      string(APPEND long "\n  ${length}: ${name}")
    endif()
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no test")
endif()
if(long)
  message(FATAL_ERROR "test names of ${LIMIT} characters or more:${long}")
endif()
message(STATUS "${count} test names, all under ${LIMIT} characters")
