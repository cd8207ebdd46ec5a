# Assembles the folders that the engine expects beside its executable:
#   opts/profiles  MLT's profiles
#   plugins/mlt    the MLT data folder (data files of the modules in use)
#   mlt            the module folder: only the modules the engine works with
pkg_get_variable(MLT_SYSTEM_DATADIR mlt-framework-7 mltdatadir)
pkg_get_variable(MLT_SYSTEM_MODULEDIR mlt-framework-7 moduledir)

set(MLT_ENGINE_MODULES avformat core sdl2 xml plus qt normalize oldfilm)
set(MLT_RUNTIME_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

set(_commands
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MLT_RUNTIME_DIR}/opts/profiles
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${MLT_SYSTEM_DATADIR}/profiles ${MLT_RUNTIME_DIR}/opts/profiles
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MLT_RUNTIME_DIR}/plugins/mlt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MLT_SYSTEM_DATADIR}/metaschema.yaml ${MLT_RUNTIME_DIR}/plugins/mlt/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${MLT_SYSTEM_DATADIR}/presets ${MLT_RUNTIME_DIR}/plugins/mlt/presets
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MLT_RUNTIME_DIR}/mlt)
foreach(module IN LISTS MLT_ENGINE_MODULES)
  list(APPEND _commands
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${MLT_SYSTEM_DATADIR}/${module} ${MLT_RUNTIME_DIR}/plugins/mlt/${module}
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${MLT_SYSTEM_MODULEDIR}/libmlt${module}.so ${MLT_RUNTIME_DIR}/mlt/libmlt${module}.so)
endforeach()

add_custom_target(mlt_runtime ALL ${_commands}
  COMMENT "Assembling the MLT folders beside the executable")
