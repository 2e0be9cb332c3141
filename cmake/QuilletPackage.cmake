# The Debian package: `cpack -G DEB` in a build folder writes quillet_<version>_<arch>.deb.
# Library dependencies come from dpkg-shlibdeps (Qt 6 and the C++ runtime as
# the programs link them); Qt's platform plugins are named since no program
# links them; GT.M is recommended, not required: the demo and the scripted
# engine run without it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillet")
# Who answers for the package: set QUILLET_MAINTAINER when building one to
# publish; without it DEBFULLNAME and DEBEMAIL, as Debian's tools read them.
if(NOT DEFINED QUILLET_MAINTAINER AND DEFINED ENV{DEBEMAIL})
  set(maintainer_name "$ENV{DEBFULLNAME}")
  if(maintainer_name STREQUAL "")
    set(maintainer_name "Quillet developers")
  endif()
  set(QUILLET_MAINTAINER "${maintainer_name} <$ENV{DEBEMAIL}>")
endif()
set(QUILLET_MAINTAINER "${QUILLET_MAINTAINER}" CACHE STRING "The Debian package's maintainer: Name <address>")
if(QUILLET_MAINTAINER STREQUAL "")
  set(QUILLET_MAINTAINER "Quillet developers <quillet-devel@quillet.dev>" CACHE STRING
      "The Debian package's maintainer: Name <address>" FORCE)
endif()
set(CPACK_PACKAGE_CONTACT "${QUILLET_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run M (MUMPS) unit tests on a remote M server")
set(CPACK_PACKAGE_DESCRIPTION
  "Quillet lists and runs the unit tests of M test routines on a remote M server:\n"
  "quillet is the window, quillet-cli runs the same tests in CI pipelines with\n"
  "JUnit, TAP and JSON reports, and quillet-devserver is a substitute M server\n"
  "that runs real M test routines on GT.M. quillet-devserver --demo serves the\n"
  "installed demo. quillet-contextd keeps the user's shared context on the\n"
  "session bus, so that one sign-on serves every quillet CCOW window.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fis-gtm")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dbus-user-session")
# Release binaries go out stripped.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
