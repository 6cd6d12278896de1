# One GoogleTest executable per *_test.cpp file, so a suite is built and run on its own
# and a failure to compile one does not hide the others.
include_guard(GLOBAL)
if(KY_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ky_gtest_dir(<prefix> LIBS <libs...>): every *_test.cpp in the calling directory.
function(ky_gtest_dir prefix)
  if(NOT KY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    # Every suite is labelled with its prefix; the ThreadSanitizer run picks suites by label.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS ${prefix})
  endforeach()
endfunction()
