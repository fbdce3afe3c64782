# Each package takes its own layout: the .deb the system one, the archive the
# portable folder, in which the game sits beside its media as on Windows.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL system)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The package's dependencies, from the libraries the game links, as
  # dpkg-shlibdeps finds them; but SDL 1.2 is either the maintained one
  # (sdl12-compat's shim, named first, so that apt picks it) or classic SDL 1.2,
  # on which the game plays just as well. (dpkg-shlibdeps names only the
  # classic one, which the shim merely provides: apt would install it.)
  set(work ${CPACK_PACKAGE_DIRECTORY}/_shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  execute_process(COMMAND dpkg-shlibdeps -O ${CPACK_CAROLIME_GAME_FILE}
    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found RESULT_VARIABLE failed ERROR_VARIABLE why)
  file(REMOVE_RECURSE ${work})
  if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps: ${why}")
  endif()
  string(REGEX REPLACE "^.*Depends=" "" found "${found}")
  string(STRIP "${found}" found)
  string(REGEX REPLACE "libsdl1\\.2debian( \\([^)]*\\))?" "libsdl1.2-compat-shim | libsdl1.2debian\\1"
    found "${found}")
  if(NOT found MATCHES "libsdl1\\.2-compat-shim \\| libsdl1\\.2debian")
    message(FATAL_ERROR "the game's SDL 1.2 is not among its dependencies: ${found}")
  endif()
  # That alternative first of all: apt settles a package's dependencies in
  # their order, and SDL_image's, SDL_mixer's and SDL_ttf's own need of
  # "libsdl1.2debian" (which the shim provides) would otherwise bring
  # classic SDL 1.2 before the shim is thought of.
  string(REGEX MATCH "libsdl1\\.2-compat-shim \\| libsdl1\\.2debian[^,]*" sdl "${found}")
  string(REPLACE "${sdl}, " "" found "${found}")
  string(REPLACE ", ${sdl}" "" found "${found}")
  set(found "${sdl}, ${found}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${found}")
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL portable)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
