# GoogleTest, built by each preset from the sources that Debian's googletest package installs.
set(QV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${QV_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${QV_GOOGLETEST_SOURCE}: run scripts/setup")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${QV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

if(WIN32)
    # Every Windows test runs in the fresh, host-safe prefix that the wine_prefix fixture makes for the run.
    set(QV_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
    add_test(NAME wine_prefix_setup
        COMMAND bash -c "'${CMAKE_SOURCE_DIR}/scripts/wine-prefix' create '${QV_WINE_STATE}' --drive-b '${CMAKE_BINARY_DIR}' && '${CMAKE_SOURCE_DIR}/scripts/wine-prefix' start '${QV_WINE_STATE}'")
    set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 180 LABELS wine)
    add_test(NAME wine_prefix_cleanup COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix stop ${QV_WINE_STATE})
    set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine)
endif()

# qv_add_gtest(NAME SOURCES... LIBS libs...): a GoogleTest program of ours. Native test programs
# register each test case with CTest; a Windows test program is one CTest test run under Wine in the
# run's prefix (starting Wine per case would cost more than the tests themselves).
function(qv_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qv_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    if(WIN32)
        # Child programs, registry values as stored, bounded waits (tests/support).
        target_link_libraries(${name} PRIVATE qv_test_support)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(WIN32)
        add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT ${ARG_TIMEOUT}
            LABELS "wine;${ARG_LABELS}")
    else()
        gtest_discover_tests(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "native;${ARG_LABELS}"
            DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
