# SPDX-License-Identifier: MIT
# What `cmake --install` puts where (GNUInstallDirs), in two components: lib, the shared library
# alone, and dev, what a program needs to be built against it. QUILLET's rules are in
# tester/CMakeLists.txt (component quillet); the Debian packages are made of the three.
include(CMakePackageConfigHelpers)

set(VELLUM16_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vellum16)
if(VELLUM_DEBIAN_DOCS)
  set(VELLUM16_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/doc/libvellum16-dev/examples)
else()
  set(VELLUM16_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# Debian wants shared libraries not executable.
install(TARGETS vellum16 EXPORT vellum16Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/vellum16.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)

# find_package(vellum16 2.11): the imported target vellum16::vellum16. Its files find the
# prefix from where they lie, so the package moves with the prefix.
install(EXPORT vellum16Targets NAMESPACE vellum16:: DESTINATION ${VELLUM16_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vellum16Config.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/vellum16Config.cmake
  INSTALL_DESTINATION ${VELLUM16_CMAKE_DIR} NO_SET_AND_CHECK_MACRO)
# A new major number is a new soname: only the same major one is compatible.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/vellum16ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vellum16Config.cmake
  ${CMAKE_BINARY_DIR}/packaging/vellum16ConfigVersion.cmake
  DESTINATION ${VELLUM16_CMAKE_DIR} COMPONENT dev)

# pkg-config names absolute folders, and `cmake --install --prefix` may install elsewhere than
# configured: the file is written when it is installed, with the prefix of that install.
install(CODE "
  set(VELLUM16_VERSION \"${PROJECT_VERSION}\")
  set(VELLUM16_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VELLUM16_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VELLUM16_PC_IN \"${CMAKE_CURRENT_LIST_DIR}/vellum16.pc.in\")
  set(VELLUM16_PC \"${CMAKE_BINARY_DIR}/packaging/vellum16.pc\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/write_pkgconfig.cmake\")" COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vellum16.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Man pages go in compressed, as Debian keeps them (gzip -n: no name or time inside).
function(vellum_install_man_page source component)
  get_filename_component(name ${source} NAME)
  string(REGEX MATCH "[1-9]$" section ${name})
  set(compressed ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${compressed}
    DEPENDS ${source} VERBATIM)
  add_custom_target(man_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endfunction()
vellum_install_man_page(${CMAKE_SOURCE_DIR}/man/vellum16.3 dev)

install(FILES ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt ${CMAKE_SOURCE_DIR}/examples/smtp_noop.c
  ${CMAKE_SOURCE_DIR}/examples/send_attachment.c ${CMAKE_SOURCE_DIR}/examples/fetch_and_save.c
  ${CMAKE_SOURCE_DIR}/examples/secure_mail.c
  DESTINATION ${VELLUM16_EXAMPLES_DIR} COMPONENT dev)

# A Debian package carries its licence and changelog in its own folder (packages.cmake); any
# other install has the licence and the README once.
if(NOT VELLUM_DEBIAN_DOCS)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT lib)
endif()

# The command-line program and its manual page, for `cmake --install`.
install(TARGETS vellum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vellum)
vellum_install_man_page(${CMAKE_SOURCE_DIR}/man/vellum.1 vellum)
