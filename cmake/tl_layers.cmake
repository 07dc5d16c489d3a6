# The layers of the program: which of its targets each target may link. `tl_check_layers()`, called once every
# target exists, fails the configure step when a target links one of the program's targets that the table does
# not let it reach, or when a library or program of app/, engine/ or runner/ has no row.
#
# Each row names the folder that defines the target, the target, and after the colon the targets it may link
# directly. A target may also link whatever those may link in turn, and nothing else of the program, so a row
# lists only the layer right below it. The table itself must have no cycle. Links to targets from outside the
# program (Qt, QCoro, OpenSSL, ...) are not looked at. Tests, benchmarks and tools link what they test or use.
#
# scripts/layer_graph prints the graph of this table; docs/architecture.md shows it ("Layers").
set(TL_LAYERS
  # The thread checks (header only, Qt Core alone) and the UI-engine layer, shared by the host program and the
  # application.
  "engine/threads           tl_thread_checks    :"
  "engine                   tl_engine_codec     :"
  "engine                   tl_engine           : tl_engine_codec tl_thread_checks"
  # The desktop's services over D-Bus and the system's facts: no state, no log, usable by the host program too.
  "app/platform             tl_platform         :"
  # The application's foundation: the file toolkit (Qt Core alone, which the host program links too), core, and
  # the durable copies that core's pool runs.
  "app/core/fs              tl_fs               :"
  "app/core                 tl_core             : tl_fs tl_thread_checks"
  "app/core/fs              tl_file_copy        : tl_core"
  "app/core/view_model      tl_view_model       : tl_core"
  "app/core/diagnostics     tl_diagnostics      : tl_core"
  "app/l10n                 tl_l10n             : tl_core"
  "app/diagnostics          tl_app_diagnostics  : tl_diagnostics tl_view_model tl_l10n tl_platform tl_engine"
  # The databases, the records the servers send, and the store of one open library.
  "app/database             tl_database_values  : tl_core"
  "app/database             tl_database         : tl_database_values"
  "app/model                tl_item_tokens      : tl_core"
  "app/model                tl_model            : tl_item_tokens tl_database"
  "app/database/store       tl_store_values     : tl_core"
  "app/database/store       tl_library_store    : tl_store_values tl_model"
  # The open library: its naming and folder rules, its session, what is done to its items, and the host.
  "app/library_layout       tl_library_layout   : tl_library_store"
  "app/library_session      tl_library_session  : tl_library_store"
  "app/library_ops          tl_library_ops      : tl_library_layout tl_library_session tl_file_copy tl_view_model tl_diagnostics"
  "app/library              tl_motion_detection :"
  "app/library              tl_library          : tl_library_ops tl_motion_detection tl_platform tl_engine"
  # The servers.
  "app/servers/http         tl_http             : tl_core"
  "app/servers/identity     tl_identity         : tl_core"
  "app/servers/transfers    tl_transfers        : tl_diagnostics"
  "app/servers/discovery    tl_discovery        : tl_http tl_view_model"
  "app/servers/blobs        tl_library_blobs    : tl_http tl_library"
  "app/servers/phone_library tl_mutation_batch  : tl_store_values"
  "app/servers/phone_library tl_phone_library   : tl_mutation_batch tl_http tl_library_store"
  "app/servers/uploads      tl_backup_plan      : tl_database_values tl_store_values"
  "app/servers/uploads      tl_uploads          : tl_backup_plan tl_http tl_transfers tl_library"
  "app/servers/phone        tl_pairing          : tl_core"
  "app/servers/phone        tl_phone_api        : tl_pairing tl_phone_library tl_library_blobs tl_identity tl_uploads"
  "app/servers/host         tl_server_host      : tl_phone_api tl_discovery"
  # The shell: the host channels' clients, the shared services, the views, and the entry point of app.so.
  "app/shell                tl_shell            : tl_engine tl_diagnostics"
  "app/shell                tl_shell_app        : tl_server_host tl_shell tl_app_diagnostics"
  "app                      tl_views            : tl_shell_app"
  "app/entry                tl_app_entry        : tl_views"
  "app                      app                 : tl_app_entry"
  # The host program: the engine, the platform layer and its own decoders; never a library of the application.
  "runner                   tl_preview_decoder  :"
  "runner                   tl_runner           : tl_engine tl_platform tl_preview_decoder tl_fs"
  "runner                   tessa_line_desktop  : tl_runner")

# Reads the table into TL_LAYER_TARGETS and, per target, TL_LAYER_FOLDER_<target> and TL_LAYER_LINKS_<target>
# (in the caller's scope), and checks that every named target has a row.
macro(tl_read_layers)
  set(TL_LAYER_TARGETS "")
  foreach(row IN LISTS TL_LAYERS)
    if(NOT row MATCHES "^([^ ]+) +([^ ]+) *:(.*)$")
      message(FATAL_ERROR "cmake/tl_layers.cmake: the row \"${row}\" is not \"folder target : links...\"")
    endif()
    set(tl_layer_target ${CMAKE_MATCH_2})
    set(TL_LAYER_FOLDER_${tl_layer_target} ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_3}" tl_layer_links)
    separate_arguments(TL_LAYER_LINKS_${tl_layer_target} UNIX_COMMAND "${tl_layer_links}")
    list(APPEND TL_LAYER_TARGETS ${tl_layer_target})
  endforeach()
  foreach(tl_layer_target IN LISTS TL_LAYER_TARGETS)
    foreach(tl_layer_link IN LISTS TL_LAYER_LINKS_${tl_layer_target})
      if(NOT tl_layer_link IN_LIST TL_LAYER_TARGETS)
        message(FATAL_ERROR "cmake/tl_layers.cmake: ${tl_layer_target} may link ${tl_layer_link}, which has no row")
      endif()
    endforeach()
  endforeach()
endmacro()

# out: every target that `target` may link, the table's closure below it. Fails on a cycle in the table.
function(tl_layer_reach out target)
  set(reach "")
  set(path ${target})
  set(stack ${TL_LAYER_LINKS_${target}})
  # Depth-first from the target, each row's links after it; a cycle shows as a target reached from itself.
  while(stack)
    list(POP_FRONT stack next)
    if(next STREQUAL target)
      message(FATAL_ERROR "cmake/tl_layers.cmake: the table has a cycle through ${target}")
    endif()
    if(NOT next IN_LIST reach)
      list(APPEND reach ${next})
      list(PREPEND stack ${TL_LAYER_LINKS_${next}})
    endif()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# out: the targets defined in `dir` and the folders below it.
function(tl_targets_below out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tl_targets_below(below ${subdir})
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# out: the names in a LINK_LIBRARIES value without the markers of links made from another folder (::@...). Of a
# generator expression ($<LINK_ONLY:x>, $<LINK_LIBRARY:FEATURE,x,y>, a condition) every name it holds counts, so
# a link cannot hide in one.
function(tl_link_names out)
  set(names "")
  foreach(entry IN LISTS ARGN)
    if(entry MATCHES "^::@")
      continue()
    endif()
    if(entry MATCHES "\\$<")
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_.+-]*" entry "${entry}")
    endif()
    list(APPEND names ${entry})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(tl_check_layers)
  tl_read_layers()
  # The program's libraries and programs: every one needs a row. Object libraries need one only when they are
  # the program's own (the ones Qt makes for the QML module are not).
  set(checked "")
  foreach(top app engine runner)
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${top})
      tl_targets_below(targets ${PROJECT_SOURCE_DIR}/${top})
      list(APPEND checked ${targets})
    endif()
  endforeach()
  set(problems "")
  foreach(target IN LISTS checked)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$"
       AND NOT target IN_LIST TL_LAYER_TARGETS)
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
    if(NOT target IN_LIST TL_LAYER_TARGETS)
      string(APPEND problems "\n  ${target} (${folder}) has no row in the table")
      continue()
    endif()
    if(NOT folder STREQUAL TL_LAYER_FOLDER_${target})
      string(APPEND problems "\n  ${target} is defined in ${folder}, its row says ${TL_LAYER_FOLDER_${target}}")
    endif()
    tl_layer_reach(allowed ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(all_links "")
    foreach(list IN ITEMS links interface_links)
      if(${list})
        list(APPEND all_links ${${list}})
      endif()
    endforeach()
    tl_link_names(all_links ${all_links})
    list(REMOVE_DUPLICATES all_links)
    list(JOIN allowed " " allowed_text)
    if(NOT allowed_text)
      set(allowed_text "nothing of the program")
    endif()
    foreach(link IN LISTS all_links)
      if(link IN_LIST TL_LAYER_TARGETS AND NOT link IN_LIST allowed)
        string(APPEND problems "\n  ${target} (${folder}) links ${link} (${TL_LAYER_FOLDER_${link}}), which its row does"
               " not let it reach; it may link: ${allowed_text}")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Links against the layers of cmake/tl_layers.cmake:${problems}\n"
            "Link only what the table allows, or change the table when the layers themselves change.")
  endif()
endfunction()
