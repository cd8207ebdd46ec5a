# Assembles the folders that the engine expects beside its executable:
#   opts/profiles  MLT's profiles
#   plugins/mlt    the MLT data folder: the data files of the modules in use,
#                  with the engine's own files (plugins/data) added to them or
#                  standing in for the system's file of the same name
#   mlt            the module folder: only the modules the engine works with
#   opts/fd_2_00.dat  the face filter's model: OpenCV's frontal-face cascade
pkg_get_variable(MLT_SYSTEM_DATADIR mlt-framework-7 mltdatadir)
pkg_get_variable(MLT_SYSTEM_MODULEDIR mlt-framework-7 moduledir)

find_file(FACE_MODEL_FILE haarcascade_frontalface_default.xml
  PATHS /usr/share/opencv4/haarcascades /usr/share/opencv/haarcascades NO_DEFAULT_PATH)
if(NOT FACE_MODEL_FILE)
  message(FATAL_ERROR "The frontal-face cascade was not found (Debian package opencv-data)")
endif()

set(MLT_ENGINE_MODULES avformat core sdl2 xml plus qt normalize oldfilm)
set(MLT_ENGINE_DATADIR ${CMAKE_SOURCE_DIR}/plugins/data)
set(MLT_RUNTIME_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

set(_commands
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MLT_RUNTIME_DIR}/opts/profiles
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${FACE_MODEL_FILE} ${MLT_RUNTIME_DIR}/opts/fd_2_00.dat
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${MLT_SYSTEM_DATADIR}/profiles ${MLT_RUNTIME_DIR}/opts/profiles
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MLT_RUNTIME_DIR}/plugins/mlt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MLT_SYSTEM_DATADIR}/metaschema.yaml ${MLT_RUNTIME_DIR}/plugins/mlt/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${MLT_SYSTEM_DATADIR}/presets ${MLT_RUNTIME_DIR}/plugins/mlt/presets
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MLT_RUNTIME_DIR}/mlt)

# Files are copied only when they differ, and a system file that the engine
# replaces is never copied, so that a running engine never reads it while
# the folder is assembled again.
foreach(module IN LISTS MLT_ENGINE_MODULES)
  set(_destination ${MLT_RUNTIME_DIR}/plugins/mlt/${module})
  file(GLOB _system_files LIST_DIRECTORIES false ${MLT_SYSTEM_DATADIR}/${module}/*)
  file(GLOB _engine_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${MLT_ENGINE_DATADIR}/${module}/*)
  foreach(engine_file IN LISTS _engine_files)
    get_filename_component(_name ${engine_file} NAME)
    list(REMOVE_ITEM _system_files ${MLT_SYSTEM_DATADIR}/${module}/${_name})
  endforeach()
  list(APPEND _commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_destination}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_system_files} ${_engine_files} ${_destination}/
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${MLT_SYSTEM_MODULEDIR}/libmlt${module}.so ${MLT_RUNTIME_DIR}/mlt/libmlt${module}.so)
endforeach()

add_custom_target(mlt_runtime ALL ${_commands}
  COMMENT "Assembling the MLT folders beside the executable")
