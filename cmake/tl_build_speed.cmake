# Build speed: precompiled headers and unity batches, applied once every target exists (tl_speed_up_build at the
# end of the top CMakeLists.txt). Neither changes what the code means: every file still includes what it uses, and
# the build with -DTL_PCH=OFF -DTL_UNITY=OFF is the reference.
#
# A precompiled header only serves units compiled with the flags and definitions it was made with (gcc refuses it
# otherwise, and -Winvalid-pch with -Werror makes that an error), so there is one per family of targets:
#   tl_pch_program  the program's own code (app/, engine/, runner/, tools/): strict text definitions
#   tl_pch_tests    tests, their helpers and child programs: no strict text definitions, GoogleTest
# Each is a small target of its own that every target of its family reuses (REUSE_FROM). A header goes in when
# many units include it and it is costly to parse; a header only a few units include (Boost.Beast, QtTest, the
# DBus and Quick headers) stays out, as every unit of the family would pay for loading it.
option(TL_PCH "Compile with precompiled headers of the common Qt, QCoro, JSON and test headers" ON)
# Unity batches join a few sources of a target of the program's own code into one unit, which then parses and
# generates the inline code they share (Qt's, QCoro's, the JSON library's) once. Kept small so that a change to
# one file rebuilds a batch quickly. Tests are not batched: their units are few per program and heavy, so a batch
# would mostly slow down the rebuild after a change to one test.
option(TL_UNITY "Compile the program's targets in small batches of sources (unity build)" ON)
set(TL_UNITY_BATCH_SIZE 4 CACHE STRING "Sources per unity batch")
# Targets whose sources each take long to compile (coroutine-heavy store topics, library host, reconcile, import,
# uploads) stay unbatched: most of their time is their own code, so a batch saves next to nothing (four store
# topics took 419 s as one batch against 444 s apart) and the rebuild after a change to one file takes four times
# as long.
set(TL_UNITY_UNBATCHED_TARGETS tl_library_store tl_library tl_library_ops tl_uploads)

set(TL_PCH_PROGRAM_HEADERS
  <algorithm> <chrono> <exception> <functional> <map> <memory> <optional> <stdexcept> <utility> <vector>
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QFuture> <QHash> <QList> <QObject> <QPointer>
  <QPromise> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariantMap>
  <QCoro/QCoroTask> <QCoro/QCoroFuture> <nlohmann/json.hpp>)
set(TL_PCH_TESTS_HEADERS ${TL_PCH_PROGRAM_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# lld links the large programs of the sanitizer build (the application library, the test programs) three to four
# times faster than the default linker; the build falls back to that one where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TL_HAVE_LLD)
if(TL_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# ccache keeps the units that use a precompiled header only with these sloppiness settings (and, for gcc,
# -fpch-preprocess when it has to preprocess); set here so that every build folder has them.
if(TL_PCH AND CCACHE_PROGRAM)
  set(tl_ccache_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${tl_ccache_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${tl_ccache_launcher})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endif()

# tl_pch_target(name DEFINITIONS ... LIBS ... HEADERS ...): the precompiled header of one family.
function(tl_pch_target name)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;LIBS;HEADERS" ${ARGN})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp "// The precompiled header of a family of targets.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

# Every buildsystem target defined in dir and its subfolders.
function(tl_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tl_collect_targets(sub_targets ${sub})
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tl_speed_up_build)
  if(TL_PCH)
    tl_pch_target(tl_pch_program DEFINITIONS ${TL_STRICT_TEXT_DEFINITIONS}
      LIBS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json HEADERS ${TL_PCH_PROGRAM_HEADERS})
    if(TL_BUILD_TESTS)
      tl_pch_target(tl_pch_tests
        LIBS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
        HEADERS ${TL_PCH_TESTS_HEADERS})
    endif()
  endif()

  tl_collect_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR target MATCHES "^tl_pch_")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
    # The definitions of the target's folder (add_compile_definitions) and its own.
    get_property(definitions DIRECTORY ${source_dir} PROPERTY COMPILE_DEFINITIONS)
    get_target_property(target_definitions ${target} COMPILE_DEFINITIONS)
    list(APPEND definitions ${target_definitions})
    set(family "")
    if("QT_NO_CAST_FROM_ASCII" IN_LIST definitions)
      set(family tl_pch_program)
    elseif(folder MATCHES "^tests(/|$)")
      # Only what links GoogleTest has its definitions (GTEST_HAS_PTHREAD); the child programs and the
      # engine's fixture library do not.
      get_target_property(links ${target} LINK_LIBRARIES)
      if(target STREQUAL "tl_test_support"
         OR links MATCHES "(^|;)(tl_test_support|tl_servers_test_support|GTest::gtest)(;|$)")
        set(family tl_pch_tests)
      endif()
    endif()
    # The C++ that Qt's tools write for the QML module (its cache, resources and type registrations) is left
    # as Qt generates it.
    if(target MATCHES "_(qmlcache|resources_[0-9]+|qmltyperegistration|init)$")
      set(family "")
    endif()
    if(TL_PCH AND family AND TARGET ${family})
      target_precompile_headers(${target} REUSE_FROM ${family})
    endif()
    if(TL_UNITY AND family STREQUAL "tl_pch_program" AND NOT target IN_LIST TL_UNITY_UNBATCHED_TARGETS)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TL_UNITY_BATCH_SIZE})
      # gcc reports a coroutine frame (a type with linkage) holding a type of the anonymous namespace unless
      # that type is defined in the main file, which a batch's sources are not.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()
