# Installation and the Debian package, included from the top-level CMakeLists.
# `cmake --install` puts the program, the simulator, the menu entry, the icons
# and the AppStream data under the prefix; `cpack -G DEB` packs the same files
# under /usr.
if(NOT RAVEX_FUZZ)
  set(RAVEX_APP_ID io.github.ravextool.RavexTool)
  # Date of the release named by project(VERSION), for the AppStream data.
  set(RAVEX_RELEASE_DATE 2026-12-22)

  configure_file(packaging/${RAVEX_APP_ID}.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/packaging/${RAVEX_APP_ID}.metainfo.xml @ONLY)

  # The 48 px icon is drawn from the SVG at build time.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(RAVEX_ICON_48 ${PROJECT_BINARY_DIR}/packaging/icons/48x48/ravextool.png)
  add_custom_command(
    OUTPUT ${RAVEX_ICON_48}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/icons/48x48
    COMMAND ${RSVG_CONVERT} --width=48 --height=48 --format=png
            --output=${RAVEX_ICON_48} ${PROJECT_SOURCE_DIR}/src/resources/ravextool.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/src/resources/ravextool.svg
    COMMENT "Drawing the 48 px application icon"
    VERBATIM)
  add_custom_target(ravex_icons ALL DEPENDS ${RAVEX_ICON_48})

  # The manual pages, and the package's changelog, go in compressed as
  # Debian's policy wants them; -n leaves out the name and time, so the same
  # text always makes the same bytes.
  find_program(RAVEX_GZIP gzip REQUIRED)
  set(ravex_doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
  set(ravex_man_pages)
  foreach(page ravextool ravexctl ravex-sim)
    set(gz ${ravex_doc_dir}/${page}.1.gz)
    # ravexctl's page is built: its setting commands come from its settings table.
    set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1)
    if(page STREQUAL "ravexctl")
      set(source ${RAVEXCTL_MANUAL_PAGE})
    endif()
    add_custom_command(
      OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${ravex_doc_dir}/${page}.1
      COMMAND ${RAVEX_GZIP} -9nf ${ravex_doc_dir}/${page}.1
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}(1)"
      VERBATIM)
    list(APPEND ravex_man_pages ${gz})
  endforeach()
  set(RAVEX_CHANGELOG_GZ ${ravex_doc_dir}/changelog.gz)
  add_custom_command(
    OUTPUT ${RAVEX_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${ravex_doc_dir}/changelog
    COMMAND ${RAVEX_GZIP} -9nf ${ravex_doc_dir}/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(ravex_docs ALL DEPENDS ${ravex_man_pages} ${RAVEX_CHANGELOG_GZ})
  install(FILES ${ravex_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # A native package (its version has no Debian revision): the changelog is
  # changelog.gz, beside the copyright in machine-readable form.
  install(FILES packaging/copyright ${RAVEX_CHANGELOG_GZ}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ravextool)

  install(FILES packaging/${RAVEX_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${RAVEX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES src/resources/ravextool.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${RAVEX_ICON_48}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
  # The PAM service the accounts that sign in through the system use: in
  # /etc/pam.d for the package (a conffile, so a site's own edits of it
  # survive an upgrade), which is the only place PAM reads; beside the
  # install's other files for any other prefix.
  string(CONFIGURE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
      set(ravex_pam_dir "/etc/pam.d")
    else()
      set(ravex_pam_dir "${CMAKE_INSTALL_PREFIX}/etc/pam.d")
    endif()
    configure_file("@PROJECT_SOURCE_DIR@/packaging/ravextool.pam" "@PROJECT_BINARY_DIR@/packaging/pam/ravextool" COPYONLY)
    file(INSTALL "@PROJECT_BINARY_DIR@/packaging/pam/ravextool" DESTINATION "${ravex_pam_dir}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ]] ravex_pam_code @ONLY)
  install(CODE "${ravex_pam_code}")
  # The nightly `ravexctl collect` of the user's fleet file, as systemd user units.
  # The service names ravexctl where this install puts it, which only the
  # install knows (`cmake --install --prefix`, cpack's /usr), so it is made
  # then, in a folder of its own so that two installs at once never mix.
  install(FILES packaging/ravextool-collect.timer packaging/ravextool-collect-failed.service
          DESTINATION lib/systemd/user)
  string(CONFIGURE [[
    set(RAVEX_UNIT_BINDIR "@CMAKE_INSTALL_BINDIR@")
    if(NOT IS_ABSOLUTE "${RAVEX_UNIT_BINDIR}")
      set(RAVEX_UNIT_BINDIR "${CMAKE_INSTALL_PREFIX}/${RAVEX_UNIT_BINDIR}")
    endif()
    # As systemd reads a command: a backslash and a space escaped, '%' doubled.
    string(REPLACE "\\" "\\\\" RAVEX_UNIT_BINDIR "${RAVEX_UNIT_BINDIR}")
    string(REPLACE "%" "%%" RAVEX_UNIT_BINDIR "${RAVEX_UNIT_BINDIR}")
    string(REPLACE " " "\\x20" RAVEX_UNIT_BINDIR "${RAVEX_UNIT_BINDIR}")
    string(RANDOM LENGTH 12 ravex_unit_tag)
    set(ravex_unit_dir "@PROJECT_BINARY_DIR@/packaging/unit-${ravex_unit_tag}")
    configure_file("@PROJECT_SOURCE_DIR@/packaging/ravextool-collect.service.in"
                   "${ravex_unit_dir}/ravextool-collect.service" @ONLY)
    file(INSTALL "${ravex_unit_dir}/ravextool-collect.service"
         DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(REMOVE_RECURSE "${ravex_unit_dir}")
  ]] ravex_unit_code @ONLY)
  install(CODE "${ravex_unit_code}")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ravextool)
  set(CPACK_PACKAGE_VENDOR "RavexTool developers")
  set(CPACK_PACKAGE_CONTACT "RavexTool developers <ravextool@example.org>")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for temperature and humidity data loggers")
  # Wrapped by hand: the lines go into the control file as they are.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "RavexTool sets up temperature and humidity data loggers over a serial\n"
    "port or TCP: device address, clock, recording and alarm settings,\n"
    "calibration, history download and export, GPRS upload and label\n"
    "parameters.\n"
    ".\n"
    "The package also holds ravex-sim, a tool for developers and testers: a\n"
    "simulated logger that speaks the same protocol over a pseudo-terminal\n"
    "and over TCP.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ravextool.github.io/)
  # The Qt and C++ runtime libraries come from the binaries themselves. What
  # the program loads at run time is added by hand: the QPA plugins, the SVG
  # plugins for the window icon, a font with the Chinese glyphs (the window
  # and the PDF report), the SQLite driver of the history archive, and Qt's
  # own translations (its dialogs and buttons in Chinese, like the rest); the
  # PostgreSQL driver for a site's shared archive is recommended, and so is
  # notify-send, with which a failed nightly collect tells the desktop.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "qt6-qpa-plugins, libqt6svg6, fonts-wqy-zenhei | fonts-noto-cjk, libqt6sql6-sqlite, qt6-translations-l10n")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql, libnotify-bin")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
