# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).
# Each Debian package takes its summary and description from its component's description; the
# project's one-line summary would otherwise be put in front of every one of them.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
