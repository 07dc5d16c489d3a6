# Helpers shared by every subsystem's CMakeLists.txt.

# ctest's limit for one test: a net for hangs only. Tests wait for what they expect for up to
# tl::test::kPatienceMs (tests/support/patience.h), which stays below it.
set(TL_TEST_TIMEOUT 600)

# Adds each immediate subfolder of the current source folder that has a CMakeLists.txt. A folder added
# or removed later makes the build configure again.
function(tl_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tl_add_library(name SOURCES ... PUBLIC ... PRIVATE ...): a static, position-independent library of the
# app, gathered whole into app.so. PUBLIC: what the library's headers include, so its users need it
# too; PRIVATE: what only its sources use.
function(tl_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  set_property(GLOBAL APPEND PROPERTY TL_APP_LIBRARIES ${name})
endfunction()

# tl_add_views(SOURCES ... QML_FILES ... PUBLIC ... PRIVATE ...): the current folder's part of the program's QML
# module "Glimmerhold" (the library tl_views, made in app/CMakeLists.txt and gathered whole into app.so like the
# others). SOURCES: the C++ types that QML sees, each registered by its QML_ELEMENT (or QML_SINGLETON,
# QML_ANONYMOUS, QML_UNCREATABLE) macro; QML_FILES: the folder's views, which keep their path below app/ in the
# module. PUBLIC and PRIVATE: what those sources need, as for tl_add_library.
function(tl_add_views)
  cmake_parse_arguments(ARG "" "" "SOURCES;QML_FILES;PUBLIC;PRIVATE" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  target_sources(tl_views PRIVATE ${ARG_SOURCES})
  # The generated type registration includes each type's header by its file name alone (so those names are unique
  # in the module, as class names are).
  target_include_directories(tl_views PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tl_views PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  foreach(file IN LISTS ARG_QML_FILES)
    file(RELATIVE_PATH in_module ${PROJECT_SOURCE_DIR}/app ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set_property(GLOBAL APPEND PROPERTY TL_VIEW_QML_FILES ${in_module})
  endforeach()
endfunction()

# tl_order_for_link(out lib...): the libraries ordered so that each comes before every one of them it links
# to. Linked in that order, each library's archive is named once, which linking them whole needs.
function(tl_order_for_link out)
  set(remaining ${ARGN})
  set(ordered "")
  while(remaining)
    set(next "")
    foreach(candidate IN LISTS remaining)
      set(used FALSE)
      foreach(user IN LISTS remaining)
        get_target_property(links ${user} INTERFACE_LINK_LIBRARIES)
        if(candidate IN_LIST links OR "$<LINK_ONLY:${candidate}>" IN_LIST links)
          set(used TRUE)
        endif()
      endforeach()
      if(NOT used)
        set(next ${candidate})
        break()
      endif()
    endforeach()
    if(NOT next)
      message(FATAL_ERROR "These libraries link to each other in a cycle: ${remaining}")
    endif()
    list(APPEND ordered ${next})
    list(REMOVE_ITEM remaining ${next})
  endwhile()
  set(${out} ${ordered} PARENT_SCOPE)
endfunction()

# The test programs whose code runs on more than one thread (database workers, the thread pool, servers and
# channels): the ThreadSanitizer build (`make tsan`) builds these alone (target tl_threaded_tests) and runs their
# tests, which carry the label "threads".
set(TL_THREADED_TEST_PROGRAMS database_tests library_tests servers_tests engine_tests)
# What ThreadSanitizer does not report, each with its reason.
set(TL_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests/tsan_suppressions.txt)
# The sanitizers' settings for every test process. Each build reads only its own sanitizers' variable.
# ThreadSanitizer: Qt, glib, libstdc++, SQLite and OpenSSL are not built with it, and their locks are invisible to it,
# so the memory that their own code touches is not checked (ignore_noninstrumented_modules); the program's code is.
# QProcess starts a program with clone(CLONE_VM | CLONE_VFORK), which this sanitizer takes for a fork of a process with
# threads and would stop the parent at its next thread (die_after_fork=0); the child only runs exec.
set(TL_TEST_ENVIRONMENT
    QT_QPA_PLATFORM=offscreen
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    TSAN_OPTIONS=suppressions=${TL_TSAN_SUPPRESSIONS}:ignore_noninstrumented_modules=1:die_after_fork=0:second_deadlock_stack=1:history_size=4)

# tl_add_test(name SOURCES ... LIBS ...): a GoogleTest program run by ctest.
function(tl_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tl_test_support ${ARG_LIBS})
  set(labels "")
  if(name IN_LIST TL_THREADED_TEST_PROGRAMS)
    set(labels LABELS threads)
    if(NOT TARGET tl_threaded_tests)
      add_custom_target(tl_threaded_tests)
    endif()
    add_dependencies(tl_threaded_tests ${name})
  endif()
  # Listing the tests starts the whole program, which takes a while for the larger ones on a busy machine.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS
    PROPERTIES ${labels} TIMEOUT ${TL_TEST_TIMEOUT})
  # The environment is a list, which the discovery's PROPERTIES would take apart into pairs of its own: it is set
  # on the listed tests by a script of its own, which ctest runs after the discovery's.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"${TL_TEST_ENVIRONMENT}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# tl_add_bench(name SOURCES ... LIBS ...): a Google Benchmark program (not run by ctest).
function(tl_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
