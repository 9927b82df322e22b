# SPDX-License-Identifier: MIT
# Runs at install time (see install.cmake): writes vellum16.pc for the prefix being installed
# into, with folders below the prefix written relative to it.
set(VELLUM16_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${VELLUM16_${kind}}")
    set(VELLUM16_PC_${kind} "${VELLUM16_${kind}}")
  else()
    set(VELLUM16_PC_${kind} "\${prefix}/${VELLUM16_${kind}}")
  endif()
endforeach()
configure_file("${VELLUM16_PC_IN}" "${VELLUM16_PC}" @ONLY)
