# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS): takes the postinst
# and postrm scripts that only call ldconfig out of each package, whose libc trigger
# ("activate-noawait ldconfig") updates the dynamic linker's cache instead.
find_program(DF_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DF_DPKG_DEB} -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    if(EXISTS "${tree}/DEBIAN/${script}")
      file(READ "${tree}/DEBIAN/${script}" text)
      string(REGEX REPLACE "#[^\n]*\n" "" commands "${text}")
      string(REGEX REPLACE "[ \t\n]|set -e|ldconfig|exit 0|if[^\n]*configure[^\n]*then|fi" ""
        commands "${commands}")
      if(commands STREQUAL "" OR text MATCHES "ldconfig")
        file(REMOVE "${tree}/DEBIAN/${script}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND ${DF_DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
