# SPDX-License-Identifier: MIT
# Libraries the engine loads by soname when a file needs them, rather than links. For
# each: its headers go on the target's include path, its soname into the definition
# MORVELA_<NAME>_SONAME, and its file onto MORVELA_LOADED_LIBRARIES, from which the
# package's dependencies on them are found (cmake/Packaging.cmake): dpkg-shlibdeps
# sees only linked libraries.
find_program(MORVELA_READELF NAMES readelf llvm-readelf REQUIRED)

function(morvela_loaded_library target name libraries include_dirs)
  list(GET libraries 0 library)
  get_filename_component(library "${library}" REALPATH)
  execute_process(COMMAND "${MORVELA_READELF}" -d "${library}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed
                  ERROR_QUIET)
  string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]" found "${dynamic}")
  if(failed OR NOT found)
    message(FATAL_ERROR "no soname found in ${library}")
  endif()
  set(soname "${CMAKE_MATCH_1}")
  target_include_directories(${target} PRIVATE ${include_dirs})
  target_compile_definitions(${target} PRIVATE MORVELA_${name}_SONAME="${soname}")
  set_property(GLOBAL APPEND PROPERTY MORVELA_LOADED_LIBRARIES "${library}|${soname}")
  message(STATUS "${name}: loaded as ${soname} (${library})")
endfunction()
