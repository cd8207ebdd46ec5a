# cmake -DPHOTO=<file> -DWORK=<scratch folder> -P FetchFacePhoto.cmake
# Downloads python3-skimage with apt-get and extracts astronaut.png into
# PHOTO, unless it is there already. A failure is a warning: the build goes
# on, and the tests that need the photo say that it is missing.
set(_member ./usr/lib/python3/dist-packages/skimage/data/astronaut.png)

if(EXISTS ${PHOTO})
  return()
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND apt-get download python3-skimage
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_QUIET ERROR_VARIABLE _error)
file(GLOB _packages ${WORK}/python3-skimage_*.deb)
if(NOT _result EQUAL 0 OR NOT _packages)
  message(WARNING "Could not download python3-skimage for the face photo: ${_error}")
  file(REMOVE_RECURSE ${WORK})
  return()
endif()

list(GET _packages 0 _package)
execute_process(COMMAND dpkg-deb --fsys-tarfile ${_package}
                COMMAND tar -x -C ${WORK} ${_member}
  RESULT_VARIABLE _result ERROR_VARIABLE _error)
if(NOT _result EQUAL 0 OR NOT EXISTS ${WORK}/${_member})
  message(WARNING "Could not extract astronaut.png from ${_package}: ${_error}")
  file(REMOVE_RECURSE ${WORK})
  return()
endif()

get_filename_component(_folder ${PHOTO} DIRECTORY)
file(MAKE_DIRECTORY ${_folder})
file(RENAME ${WORK}/${_member} ${PHOTO})
file(REMOVE_RECURSE ${WORK})
