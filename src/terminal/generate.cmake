# Included by tovrik_subsystem(terminal): compiles the terminal's map tables
# (resources/terminal/*.txt) into the TMAP resources embedded in tovrik_terminal.
set(_tmap_tables ${PROJECT_SOURCE_DIR}/resources/terminal)
set(_tmap_out ${PROJECT_BINARY_DIR}/generated/terminal/TerminalMapResources.cpp)

add_executable(tovrik_tmapgen ${dir}/gen/TmapGen.cpp)
set_target_properties(tovrik_tmapgen PROPERTIES
  AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)

add_custom_command(
  OUTPUT ${_tmap_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/terminal
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:tovrik_tmapgen> ${_tmap_out}
          charset VT100CharSet ${_tmap_tables}/VT100CharSet.txt
          keymap VT100KeyMap ${_tmap_tables}/VT100KeyMap.txt
  DEPENDS tovrik_tmapgen ${_tmap_tables}/VT100CharSet.txt ${_tmap_tables}/VT100KeyMap.txt
  COMMENT "Generating the terminal map resources"
  VERBATIM)
list(APPEND core_sources ${_tmap_out})
