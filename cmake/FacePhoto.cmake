# The photo with a face that the face filter's tests and benchmark work on:
# astronaut.png from the data of Debian's python3-skimage package. It is
# fetched once with apt-get and kept in the build's fixture folder; no
# media is kept in the sources. Targets that need it depend on face_photo
# and find it at FACE_PHOTO.
set(FACE_PHOTO ${CMAKE_BINARY_DIR}/fixtures/astronaut.png)
if(NOT TARGET face_photo)
  add_custom_target(face_photo
    COMMAND ${CMAKE_COMMAND} -DPHOTO=${FACE_PHOTO} -DWORK=${CMAKE_BINARY_DIR}/face-photo
            -P ${CMAKE_SOURCE_DIR}/cmake/FetchFacePhoto.cmake
    BYPRODUCTS ${FACE_PHOTO}
    COMMENT "Fetching the face photo")
endif()
