# SPDX-License-Identifier: MIT
# The Debian packages, made by CPack's DEB generator from the install components (bash
# scripts/package builds them into build-package/):
#   libvellum16-2    component lib: the shared library
#   libvellum16-dev  component dev: header, pkg-config file, CMake package, man page, examples
#   quillet          component quillet: QUILLET, its desktop file, icon, metainfo, man page
set(VELLUM16_MAINTAINER "The VELLUM16 authors <maintainers@vellum16.invalid>")
set(VELLUM16_LIB_PACKAGE libvellum16-${PROJECT_VERSION_MAJOR})
set(VELLUM16_SONAME libvellum16.so.${PROJECT_VERSION_MAJOR})
set(VELLUM16_PACKAGES lib dev)
if(TARGET QUILLET)
  list(APPEND VELLUM16_PACKAGES quillet)
endif()

# Each package carries the licence and the changelog in its own documentation folder.
if(VELLUM_DEBIAN_DOCS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
    ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${CMAKE_BINARY_DIR}/packaging/changelog
      ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  set(package_of_lib ${VELLUM16_LIB_PACKAGE})
  set(package_of_dev libvellum16-dev)
  set(package_of_quillet quillet)
  foreach(component IN LISTS VELLUM16_PACKAGES)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
      ${CMAKE_BINARY_DIR}/packaging/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package_of_${component}}
      COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellum16)
set(CPACK_PACKAGE_VENDOR "The VELLUM16 authors")
set(CPACK_PACKAGE_CONTACT "${VELLUM16_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${VELLUM16_PACKAGES})
# The install runs with the real prefix under a staging DESTDIR, so that the pkg-config file,
# written at install time, names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from dpkg-shlibdeps, added to those given below; the library's shlibs file says which
# version a program built against this one needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${VELLUM16_LIB_PACKAGE})
# The library loads OpenSSL 3 at its first secure use (dlopen of libssl.so.3 and libcrypto.so.3),
# so dpkg-shlibdeps cannot see that it needs it.
set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "libssl3 (>= 3.0)")
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION "SMTP and POP3 client library with a C interface
VELLUM16 runs SMTP sessions (log-in, envelope, composed messages with MIME
attachments, NOOP, VRFY, EXPN, HELP, RSET) and POP3 sessions (log-in, status,
listing, retrieval, deletion), and reads stored mail files: header fields,
MIME parts, Base64 and quoted-printable content.

This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvellum16-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${VELLUM16_LIB_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "SMTP and POP3 client library with a C interface - development files
VELLUM16 runs SMTP and POP3 client sessions and reads stored mail files.

This package holds what a program needs to be built against the library: the
C header, the pkg-config file, the CMake package (find_package(vellum16)),
the vellum16(3) manual page and example programs.")

# QUILLET loads the library at run time, so dpkg-shlibdeps cannot see that it needs it.
set(CPACK_DEBIAN_QUILLET_PACKAGE_NAME quillet)
set(CPACK_DEBIAN_QUILLET_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_QUILLET_PACKAGE_DEPENDS "${VELLUM16_LIB_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_QUILLET_DESCRIPTION "desktop program that drives the VELLUM16 mail library
QUILLET is a Qt program for every part of the VELLUM16 library: it sends mail
by SMTP with a subject, a body and attached files; it asks a POP3 mailbox for
its status, lists its mail, retrieves and deletes messages; and it shows the
header fields and parts of stored messages.")

include(CPack)
