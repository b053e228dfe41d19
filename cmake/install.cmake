# Install rules: programs with their man pages, the libraries, the public headers, the CMake
# package (find_package(dfdraw CONFIG)) and the pkg-config files; then the Debian package.
include(CMakePackageConfigHelpers)

# The programs' completions for bash, zsh and fish, and the JSON Schemas of what they write
# (share/dfdraw/schemas).
foreach(program IN LISTS DF_PROGRAMS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/completions/bash/${program})
    install(FILES ${PROJECT_SOURCE_DIR}/completions/bash/${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    install(FILES ${PROJECT_SOURCE_DIR}/completions/zsh/_${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
    install(FILES ${PROJECT_SOURCE_DIR}/completions/fish/${program}.fish
            DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  endif()
endforeach()
if(DF_PROGRAMS)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/schemas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dfdraw/schemas
          FILES_MATCHING PATTERN "*.schema.json")
endif()
foreach(program IN LISTS DF_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${program}.1)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

install(TARGETS dfdraw dflegacy dfconversion EXPORT dfdrawTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/dfdraw DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

set(DF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dfdraw)
install(EXPORT dfdrawTargets NAMESPACE dfdraw:: DESTINATION ${DF_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dfdrawConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dfdrawConfig.cmake INSTALL_DESTINATION ${DF_CMAKE_DIR})
# A 0.x version promises nothing across minor versions.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(DF_COMPATIBILITY SameMinorVersion)
else()
  set(DF_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dfdrawConfigVersion.cmake
  COMPATIBILITY ${DF_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/dfdrawConfig.cmake ${PROJECT_BINARY_DIR}/dfdrawConfigVersion.cmake
  DESTINATION ${DF_CMAKE_DIR})

# pkg-config: dfdraw, dflegacy and dfconvert (the conversion, dfdraw/convert.h, and whole
# archives, dfdraw/archive.h, whose threads a static link needs: Libs.private). The prefix is
# found from where the .pc file lies, so an installed tree works under any --prefix and DESTDIR.
set(DF_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH DF_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" DF_PC_TO_PREFIX "${DF_PC_TO_PREFIX}")
foreach(pc IN ITEMS
    "dfdraw|the current-format drawing store|dfdraw||"
    "dflegacy|the reader of legacy 2-D drawings|dflegacy|dfdraw|"
    "dfconvert|the conversion of legacy 2-D drawings, one or whole archives|dfconvert|dfdraw dflegacy|-pthread")
  string(REPLACE "|" ";" fields "${pc}")
  list(GET fields 0 DF_PC_NAME)
  list(GET fields 1 DF_PC_DESCRIPTION)
  list(GET fields 2 DF_PC_LIB)
  list(GET fields 3 DF_PC_REQUIRES)
  list(GET fields 4 DF_PC_LIBS_PRIVATE)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/dfdraw.pc.in ${PROJECT_BINARY_DIR}/${DF_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${DF_PC_NAME}.pc DESTINATION ${DF_PC_DIR})
endforeach()

# ---------------------------------------------------------------------------------------------
# The Debian package: `cpack -G DEB` in the build folder makes dfdraw_VERSION_ARCH.deb with the
# programs, libraries, headers, man pages and package files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dfdraw)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "converter and library for DF architectural drawing files")
set(CPACK_PACKAGE_DESCRIPTION
  "dfconvert converts legacy 2-D drawings (DF V0.3, DF V1.0) into the current DF V2.0 format in place; dfinfo shows what a drawing holds. The package also holds the libraries dfdraw, dflegacy and dfconvert with their headers, CMake package and pkg-config files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dfdraw developers")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_STRIP_FILES ON)
find_program(DF_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DF_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
