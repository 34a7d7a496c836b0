# What `cmake --install` puts in place, and the .deb CPack makes of it:
#   lib/      libKest_QT.so.1.0.0 with its links libKest_QT.so.1 and libKest_QT.so,
#             and Kest_QT.so, the name hosts load at run time
#   include/  kest_qt.h
#   bin/      the programs (qtmovie), and in lib/ kest-qt-settings, the dialog
#             the library runs from its own folder; each program's folder installs its own
#             with install(TARGETS ... COMPONENT programs))
#   lib/cmake/Kest_QT/  find_package(Kest_QT): the imported target Kest_QT::Kest_QT
#   lib/pkgconfig/kest_qt.pc
include(CMakePackageConfigHelpers)

set(kest_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Kest_QT)

install(TARGETS Kest_QT EXPORT Kest_QTTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/boundary/kest_qt.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)

# Kest_QT.so as in the build tree: a link to the versioned file.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
file(CREATE_LINK libKest_QT.so.${PROJECT_VERSION_MAJOR} ${PROJECT_BINARY_DIR}/install/Kest_QT.so SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install/Kest_QT.so DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)

install(EXPORT Kest_QTTargets NAMESPACE Kest_QT:: DESTINATION ${kest_cmake_dir} COMPONENT library)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/Kest_QTConfig.cmake.in
  ${PROJECT_BINARY_DIR}/install/Kest_QTConfig.cmake INSTALL_DESTINATION ${kest_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/Kest_QTConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/Kest_QTConfig.cmake ${PROJECT_BINARY_DIR}/install/Kest_QTConfigVersion.cmake
  DESTINATION ${kest_cmake_dir} COMPONENT library)

# The pkg-config file finds its prefix from where it lies, so it holds
# wherever the tree is installed (cmake --install --prefix, a package's root).
file(RELATIVE_PATH kest_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/kest_qt.pc.in ${PROJECT_BINARY_DIR}/install/kest_qt.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/kest_qt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT library)

# The .deb: `cpack -G DEB` in the build folder. Its dependencies are the
# Debian packages of the shared libraries it links (FFmpeg's among them),
# found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kest-qt)
set(CPACK_PACKAGE_VENDOR "Kest_QT")
set(CPACK_PACKAGE_CONTACT "Kest_QT developers <kest-qt@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write QuickTime movies frame by frame and read any frame of any movie")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
