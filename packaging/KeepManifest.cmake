# Run as the last install step. CPack installs into its staging folder
# through the same install script, which then writes install_manifest.txt:
# the record of the user's own install, which the uninstall target reads,
# would become a list of staging files. CPack runs the script itself, not
# in script mode, so there the record that was in place is written back.
if(NOT DEFINED CMAKE_SCRIPT_MODE_FILE)
  set(CMAKE_INSTALL_MANIFEST_FILES "")
  if(EXISTS "${TEZU_MANIFEST}")
    file(STRINGS "${TEZU_MANIFEST}" CMAKE_INSTALL_MANIFEST_FILES)
  endif()
endif()
