# Install rules: programs with their man pages and completions, the libraries, the public
# headers, the CMake package (find_package(dfdraw CONFIG)) and the pkg-config files; then the
# Debian packages. Every rule names its component, one per package:
#   libs   the shared libraries                      (libdfdraw0.1)
#   dev    headers, static libraries, CMake and pkg-config files, the shared libraries' links
#                                                    (libdfdraw-dev)
#   tools  the programs, their manual pages and completions, the JSON schemas (dfdraw-tools)
include(CMakePackageConfigHelpers)

# Manual pages are installed compressed (gzip -9n: no name or time inside, the same bytes on
# every build).
find_program(DF_GZIP gzip REQUIRED)
foreach(program IN LISTS DF_PROGRAMS)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${program}.1)
    set(gz ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${DF_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/man/${program}.1 > ${gz}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1 VERBATIM)
    add_custom_target(${program}_man ALL DEPENDS ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
  # Completions for bash, zsh and fish, where the program has them.
  foreach(pair IN ITEMS
      "completions/${program}|${CMAKE_INSTALL_DATADIR}/bash-completion/completions|${program}"
      "completions/bash/${program}|${CMAKE_INSTALL_DATADIR}/bash-completion/completions|${program}"
      "completions/zsh/_${program}|${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions|_${program}"
      "completions/fish/${program}.fish|${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d|${program}.fish")
    string(REPLACE "|" ";" fields "${pair}")
    list(GET fields 0 from)
    list(GET fields 1 to)
    list(GET fields 2 as)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${from} AND NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${from})
      install(FILES ${PROJECT_SOURCE_DIR}/${from} DESTINATION ${to} RENAME ${as} COMPONENT tools)
    endif()
  endforeach()
endforeach()
# The JSON schemas of the programs' machine-readable outputs.
if(DF_PROGRAMS AND EXISTS ${PROJECT_SOURCE_DIR}/schemas)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/schemas/ DESTINATION ${CMAKE_INSTALL_DATADIR}/dfdraw/schemas
    COMPONENT tools FILES_MATCHING PATTERN "*.json")
endif()

install(TARGETS dfdraw dflegacy dfconversion EXPORT dfdrawTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libs)
# Beside shared libraries, the static ones of the same objects (a -dev package holds both).
if(TARGET dfdraw_static)
  install(TARGETS dfdraw_static dflegacy_static dfconversion_static
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/dfdraw DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")

set(DF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dfdraw)
install(EXPORT dfdrawTargets NAMESPACE dfdraw:: DESTINATION ${DF_CMAKE_DIR} COMPONENT dev)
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
  DESTINATION ${DF_CMAKE_DIR} COMPONENT dev)

# pkg-config: dfdraw, dflegacy and dfconvert (the conversion, dfdraw/convert.h, and whole
# archives, dfdraw/archive.h). A static link needs the C++ runtime and threads (Libs.private).
# The files are written when the tree is installed, with the prefix it is installed under
# (cmake --install --prefix), so that the flags name the installed folders plainly; DESTDIR
# (a package's staging root) does not become part of them.
set(DF_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
foreach(pc IN ITEMS
    "dfdraw|the current-format drawing store|dfdraw||-lstdc++ -lm -pthread"
    "dflegacy|the reader of legacy 2-D drawings|dflegacy|dfdraw|-lstdc++ -lm -pthread"
    "dfconvert|the conversion of legacy 2-D drawings, one or whole archives|dfconvert|dfdraw dflegacy|-lstdc++ -lm -pthread")
  string(REPLACE "|" ";" fields "${pc}")
  list(GET fields 0 DF_PC_NAME)
  list(GET fields 1 DF_PC_DESCRIPTION)
  list(GET fields 2 DF_PC_LIB)
  list(GET fields 3 DF_PC_REQUIRES)
  list(GET fields 4 DF_PC_LIBS_PRIVATE)
  # Everything but the prefix now; the prefix at install time.
  set(DF_PC_PREFIX "@DF_PC_PREFIX@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/dfdraw.pc.in ${PROJECT_BINARY_DIR}/${DF_PC_NAME}.pc.in @ONLY)
  install(CODE "
    set(DF_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${DF_PC_NAME}.pc.in\"
                   \"${PROJECT_BINARY_DIR}/pc-install/${DF_PC_NAME}.pc\" @ONLY)
  " COMPONENT dev)
  install(FILES ${PROJECT_BINARY_DIR}/pc-install/${DF_PC_NAME}.pc DESTINATION ${DF_PC_DIR}
    COMPONENT dev)
endforeach()


# ---------------------------------------------------------------------------------------------
# The Debian packages: `cpack -G DEB` in a build folder configured with -DBUILD_SHARED_LIBS=ON
# (and, for a release, -DCMAKE_BUILD_TYPE=Release) makes one package per component, the way
# Debian splits a library: libdfdraw0.1 (named after the libraries' SONAME, libdfdraw.so.0.1),
# libdfdraw-dev and dfdraw-tools. Each carries the copyright file and the changelog. The
# packages are native (this project makes them itself): the version is the project's.
set(DF_DEB_LIBS libdfdraw${DF_SOVERSION})
set(DF_DEB_VERSION ${PROJECT_VERSION})
set(DF_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${DF_DEB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
  COMMAND ${DF_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${DF_DEB_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog VERBATIM)
add_custom_target(df_deb_changelog ALL DEPENDS ${DF_DEB_CHANGELOG})
foreach(pair IN ITEMS "libs|${DF_DEB_LIBS}" "dev|libdfdraw-dev" "tools|dfdraw-tools")
  string(REPLACE "|" ";" fields "${pair}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${DF_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev tools)
set(CPACK_PACKAGE_NAME dfdraw)
# Each package's description below starts with its own synopsis; CPack would put the project's
# summary in front of it unless the summary is CPack's default one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The dfdraw developers <developers@dfdraw.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The dfdraw developers <developers@dfdraw.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://dfdraw.org/")
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME ${DF_DEB_LIBS})
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_DESCRIPTION "libraries for DF architectural drawing files
The store of current DF V2.0 3-D drawings (libdfdraw), the reader of legacy
DF V0.3 and DF V1.0 2-D drawings (libdflegacy) and their conversion, one
drawing or whole archives on worker threads (libdfconvert).")
# The shared libraries update the dynamic linker's cache through libc's trigger, and their
# shlibs file names this release exactly (a 0.x interface may change with every minor
# version), so that programs built against them depend on it.
file(WRITE ${PROJECT_BINARY_DIR}/debian/libs/triggers "activate-noawait ldconfig\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/libs/shlibs
  "libdfdraw ${DF_SOVERSION} ${DF_DEB_LIBS} (= ${DF_DEB_VERSION})\n"
  "libdflegacy ${DF_SOVERSION} ${DF_DEB_LIBS} (= ${DF_DEB_VERSION})\n"
  "libdfconvert ${DF_SOVERSION} ${DF_DEB_LIBS} (= ${DF_DEB_VERSION})\n")
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/libs/triggers ${PROJECT_BINARY_DIR}/debian/libs/shlibs)
# CPack adds maintainer scripts that call ldconfig to every package with shared libraries;
# the trigger does that work, so they are taken out of the finished package again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_no_ldconfig_scripts.cmake)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdfdraw-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${DF_DEB_LIBS} (= ${DF_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "libraries for DF architectural drawing files (development files)
Headers (C and C++), static libraries, the CMake package and the pkg-config
files of the libraries dfdraw, dflegacy and dfconvert, which read, write and
convert DF architectural drawing files.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME dfdraw-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "converter and viewers for DF architectural drawing files
dfconvert converts legacy 2-D drawings (DF V0.3, DF V1.0) into the current
DF V2.0 format in place, one by one or whole archives, keeping the old file
beside the new one. dfinfo shows what a drawing holds; dfrender draws it as
SVG, PNG or PDF.")
find_program(DF_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DF_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
