# CPack's post-build step for the package's zip: made again from the same
# staged files with Info-ZIP's zip, so that the same commit gives the same
# bytes. CPack's own zip holds the files in the order the file system lists
# them, folders with the time they were made, and each file's access and
# change times; this one holds only the files, sorted by path, each with the
# one time cmake/package_sums.cmake gave it (in UTC, so the builder's time
# zone does not matter), and no extra fields.
find_program(VX_ZIP zip)
if(NOT VX_ZIP)
  message(FATAL_ERROR "zip not found (Debian package zip): no reproducible zip")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  set(top "${CPACK_PACKAGE_FILE_NAME}")
  # The staged files, under the zip's top-level folder.
  set(staged "${CPACK_TEMPORARY_DIRECTORY}")
  if(NOT IS_DIRECTORY "${staged}/${top}")
    get_filename_component(staged "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
  endif()
  if(NOT IS_DIRECTORY "${staged}/${top}")
    message(FATAL_ERROR "no staged folder ${top} in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/${top}/*")
  list(SORT files)
  string(REPLACE ";" "\n" list "${files}")
  file(WRITE "${staged}/zip-list.txt" "${list}\n")
  file(REMOVE "${package}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LC_ALL=C ${VX_ZIP} -q -X -D "${package}" -@
                  WORKING_DIRECTORY "${staged}" INPUT_FILE "${staged}/zip-list.txt" RESULT_VARIABLE zipped)
  file(REMOVE "${staged}/zip-list.txt")
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "zip failed (${zipped}) for ${package}")
  endif()
endforeach()
