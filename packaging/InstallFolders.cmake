# Run at install time, before anything is installed: every folder of Tezu's
# layout that does not exist yet (from the root down, the prefix included)
# goes into the install manifest with a trailing slash, so that uninstall
# removes the folders the install made and no others. TEZU_INSTALL_FOLDERS
# is the layout, relative to the prefix. As CMake's own entries, the
# manifest's paths leave DESTDIR out.
set(made)
foreach(folder IN LISTS TEZU_INSTALL_FOLDERS)
  string(REPLACE "/" ";" parts "${CMAKE_INSTALL_PREFIX}/${folder}")
  set(path "")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      continue()
    endif()
    set(path "${path}/${part}")
    list(FIND made "${path}/" known)
    if(NOT IS_DIRECTORY "$ENV{DESTDIR}${path}" AND known EQUAL -1)
      list(APPEND made "${path}/")
    endif()
  endforeach()
endforeach()
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${made})
