# Small helpers shared by the subsystem folders.

# mml_library(NAME [SUBFOLDERS] [DEPS ...] [EXCLUDE ...]): a static library of every
# .cpp in the calling folder (and, with SUBFOLDERS, in its feature folders).
function(mml_library name)
  cmake_parse_arguments(ARG "SUBFOLDERS" "" "DEPS;EXCLUDE" ${ARGN})
  if(ARG_SUBFOLDERS)
    # A library grouped by feature keeps its sources one folder down.
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(sources)
    set_property(GLOBAL APPEND PROPERTY MML_STATIC_LIBRARIES ${name})
    set_property(GLOBAL APPEND PROPERTY MML_LIBRARY_SOURCES ${sources})
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# Under LeakSanitizer, every test (and each program a python test starts)
# leaves out the leaks listed in tests/lsan_suppressions.txt: memory that
# libraries below Qt keep until exit. Under ThreadSanitizer, the races inside
# libraries not built with it (Qt, glib, ...) listed in
# tests/tsan_suppressions.txt are left out, the first other report ends the
# test with a failure (halt_on_error), and a test may fork a child that starts
# threads before it runs a program. Builds without the sanitizer ignore both.
# The options are appended to the variable's value in the environment, so a
# caller's own options still apply, but never in place of these.
# gtest_discover_tests passes a property's value on as separate words, so a
# discovered test takes one variable per property: MML_BIN_DIR in ENVIRONMENT,
# the sanitizer's options in ENVIRONMENT_MODIFICATION (the tests read
# MML_SOURCE_DIR from their compile definitions).
if(MML_TSAN)
  set(MML_SANITIZER_VAR TSAN_OPTIONS)
  set(MML_SANITIZER_OPTIONS
      "halt_on_error=1:die_after_fork=0:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan_suppressions.txt")
else()
  set(MML_SANITIZER_VAR LSAN_OPTIONS)
  set(MML_SANITIZER_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/tests/lsan_suppressions.txt")
endif()
# The separator first: the flag parsers skip an empty leading field.
set(MML_SANITIZER_ENV "${MML_SANITIZER_VAR}=string_append::${MML_SANITIZER_OPTIONS}")

# mml_test_area(AREA [DEPS ...]): one GoogleTest executable test_<area> from
# tests/<area>/*.cpp. Its tests carry the ctest label "test_<area>", so a run
# can pick executables (ctest -L); those of suites whose name ends in "Slow"
# carry the label "slow" instead, which the default run leaves out (a
# discovered test takes one label). Python checks tests/<area>/test_*.py run
# as their own ctest entries (label "slow" when the file name contains
# "slow").
function(mml_test_area area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_executable(test_${area} ${sources})
    target_link_libraries(test_${area} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(test_${area} PRIVATE
      MML_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      MML_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    gtest_discover_tests(test_${area}
      TEST_FILTER "-*Slow.*"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS test_${area} ENVIRONMENT "MML_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                 ENVIRONMENT_MODIFICATION "${MML_SANITIZER_ENV}")
    gtest_discover_tests(test_${area}
      TEST_FILTER "*Slow.*"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS slow ENVIRONMENT "MML_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                 ENVIRONMENT_MODIFICATION "${MML_SANITIZER_ENV}")
  endif()
  file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.py)
  foreach(script IN LISTS scripts)
    get_filename_component(stem ${script} NAME_WE)
    add_test(NAME ${area}.${stem} COMMAND /usr/bin/python3 ${script})
    set_tests_properties(${area}.${stem} PROPERTIES
      ENVIRONMENT "MML_BIN_DIR=${CMAKE_BINARY_DIR}/bin;MML_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1"
      ENVIRONMENT_MODIFICATION "${MML_SANITIZER_ENV}"
      SKIP_RETURN_CODE 77)
    if(stem MATCHES "slow")
      set_tests_properties(${area}.${stem} PROPERTIES LABELS slow)
    endif()
  endforeach()
endfunction()

# mml_odr_check(): the executable odr_check is every source of the libraries
# made by mml_library (and the product's built-in constants) compiled into one
# link with link-time optimisation and -Werror=odr, so two different
# definitions of one name anywhere in them fail the build. Unoptimised and
# without debug information: GCC compares the types all the same, and the
# extra compile stays cheap.
function(mml_odr_check)
  get_property(libraries GLOBAL PROPERTY MML_STATIC_LIBRARIES)
  get_property(sources GLOBAL PROPERTY MML_LIBRARY_SOURCES)
  add_executable(odr_check ${PROJECT_SOURCE_DIR}/cmake/odr_check_main.cpp ${sources}
                 ${PROJECT_SOURCE_DIR}/cloud/builtin_constants.cpp)
  # The libraries only lend their include folders and outside dependencies:
  # every symbol they hold is already defined here, so no member is pulled.
  target_link_libraries(odr_check PRIVATE ${libraries})
  target_compile_options(odr_check PRIVATE -O0 -g0 -flto)
  target_link_options(odr_check PRIVATE -O0 -flto=auto -Werror=odr -Werror=lto-type-mismatch)
endfunction()
