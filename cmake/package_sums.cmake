# Run by `cmake --install` (and so by cpack) after the package's files are
# in place: the same commit must give the same folder, zip and installer,
# and a user must be able to check what they were given against a build of
# the tag.
#
#  - every file gets one fixed time, the commit's (SOURCE_DATE_EPOCH when
#    set, else the date of the commit checked out in VX_SOURCE_DIR, else
#    1980-01-01, the earliest a zip can hold), so the zip and the installer,
#    which keep each file's time, do not depend on when it was built;
#  - SHA256SUMS.txt lists every other file with its SHA-256, sorted by its
#    path, in sha256sum's format ("HASH  PATH", forward slashes), so
#    `sha256sum -c SHA256SUMS.txt` checks the folder.
#
# Needs VX_SOURCE_DIR; works in $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch "")
  find_program(vx_git git)
  if(vx_git)
    execute_process(COMMAND ${vx_git} -C "${VX_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
    if(NOT git_status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      set(epoch "")
    endif()
  endif()
endif()
if(epoch STREQUAL "" OR epoch LESS 315532800)
  set(epoch 315532800)
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(REMOVE_ITEM files SHA256SUMS.txt)
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${root}/${f}" hash)
  string(APPEND sums "${hash}  ${f}\n")
endforeach()
file(WRITE "${root}/SHA256SUMS.txt" "${sums}")
list(APPEND files SHA256SUMS.txt)

# touch -d @SECONDS, as the folders' names may hold anything.
set(paths "")
foreach(f IN LISTS files)
  list(APPEND paths "${root}/${f}")
endforeach()
execute_process(COMMAND touch -h -d "@${epoch}" ${paths} RESULT_VARIABLE touched)
if(NOT touched EQUAL 0)
  message(FATAL_ERROR "could not give the package's files the commit's time")
endif()
