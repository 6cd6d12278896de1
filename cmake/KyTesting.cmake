# One GoogleTest executable per *_test.cpp file, so a suite is built and run on its own
# and a failure to compile one does not hide the others.
include_guard(GLOBAL)
if(KY_BUILD_TESTS AND WIN32 AND CMAKE_CROSSCOMPILING)
  # No Windows GoogleTest is packaged: build Debian's sources with the cross compiler.
  set(KY_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KY_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Newer GoogleTest sources make these names themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
elseif(KY_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ky_gtest_dir(<prefix> LIBS <libs...>): every *_test.cpp in the calling directory.
function(ky_gtest_dir prefix)
  if(NOT KY_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "WINE_SHARDS" "LIBS;SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    # Every suite is labelled with its prefix; the ThreadSanitizer run picks suites by label.
    if(WIN32)
      # Under Wine each test start pays for a new prefix and display, so a suite is one
      # test, or a few shards of it (GoogleTest's own sharding) where it is long, each in a
      # prefix of its own, side by side. Wine's bound on the run, boot included, comes
      # first, so CTest's own never cuts a clean-up short.
      target_link_options(${target} PRIVATE -static)
      set(shards 1)
      if(ARG_WINE_SHARDS)
        set(shards ${ARG_WINE_SHARDS})
      endif()
      math(EXPR last "${shards} - 1")
      foreach(shard RANGE ${last})
        set(test ${target})
        set(env KY_WINE_TIMEOUT=840)
        if(shards GREATER 1)
          set(test ${target}_${shard})
          list(APPEND env GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${shard})
        endif()
        add_test(NAME ${test} COMMAND ${target})
        set_tests_properties(${test} PROPERTIES TIMEOUT 900 LABELS "${prefix};wine" ENVIRONMENT "${env}")
      endforeach()
    else()
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES TIMEOUT 300 LABELS ${prefix})
    endif()
  endforeach()
endfunction()
