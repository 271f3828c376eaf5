# Library convention, so that subsystems grow by adding files, not build rules:
#   src/<sub>/*.cpp       -> tovrik_<sub>      (standard C++ only, never links Qt)
#   src/<sub>/qt/*.cpp    -> tovrik_<sub>_qt   (the thin Qt layer of that subsystem)
#   src/<sub>/cli/*.cpp   -> compiled into tovrik-cli (one subcommand per file)
#   tests/<sub>/*_test.cpp    -> one GoogleTest executable each, linked to tovrik_<sub>
#   tests/<sub>/qt/*_test.cpp -> one GoogleTest executable each, with a QApplication,
#                               run with QT_QPA_PLATFORM=offscreen

# tovrik_subsystem(NAME DEPS <core subsystems> QT_DEPS <qt subsystems> QT <Qt modules>)
# DEPS are the subsystems the core files include, QT_DEPS those the qt/ files
# include (their qt layers), QT the Qt modules the qt/ files use themselves.
function(tovrik_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;QT_DEPS;QT" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB core_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB qt_sources CONFIGURE_DEPENDS ${dir}/qt/*.cpp ${dir}/qt/*.h)
  file(GLOB cli_sources CONFIGURE_DEPENDS ${dir}/cli/*.cpp)
  # Generated sources (tables, embedded resources) are added by the subsystem's own
  # optional src/<sub>/generate.cmake, which appends to core_sources.
  if(EXISTS ${dir}/generate.cmake)
    include(${dir}/generate.cmake)
  endif()

  set(deps)
  foreach(d IN LISTS ARG_DEPS)
    list(APPEND deps tovrik_${d})
  endforeach()
  if(core_sources)
    add_library(tovrik_${name} STATIC ${core_sources})
    set_target_properties(tovrik_${name} PROPERTIES UNITY_BUILD ${TOVRIK_UNITY_BUILD})
    target_include_directories(tovrik_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tovrik_${name} PUBLIC ${deps})
    set_target_properties(tovrik_${name} PROPERTIES AUTOMOC OFF)
  else()
    add_library(tovrik_${name} INTERFACE)
    target_include_directories(tovrik_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tovrik_${name} INTERFACE ${deps})
  endif()

  set(qt_deps)
  foreach(d IN LISTS ARG_QT_DEPS)
    list(APPEND qt_deps tovrik_${d}_qt)
  endforeach()
  foreach(m IN LISTS ARG_QT)
    list(APPEND qt_deps Qt6::${m})
  endforeach()
  if(qt_sources)
    add_library(tovrik_${name}_qt STATIC ${qt_sources})
    set_target_properties(tovrik_${name}_qt PROPERTIES UNITY_BUILD ${TOVRIK_UNITY_BUILD})
    target_link_libraries(tovrik_${name}_qt PUBLIC tovrik_${name} ${qt_deps})
  else()
    add_library(tovrik_${name}_qt INTERFACE)
    target_link_libraries(tovrik_${name}_qt INTERFACE tovrik_${name} ${qt_deps})
  endif()

  if(cli_sources)
    set_property(GLOBAL APPEND PROPERTY TOVRIK_CLI_SOURCES ${cli_sources})
  endif()
  set_property(GLOBAL APPEND PROPERTY TOVRIK_CORE_LIBS tovrik_${name})
endfunction()
