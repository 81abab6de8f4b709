# Installation and the Debian package. The settings file is read beside the program, so both
# programs and Velquor.ini share one program folder; bin/ holds links into it (the programs find
# their folder through /proc/self/exe, which resolves the links).
set(VELQUOR_PROGRAM_DIR lib/velquor)

install(TARGETS velquor velquor-render RUNTIME DESTINATION ${VELQUOR_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/Velquor.ini DESTINATION ${VELQUOR_PROGRAM_DIR})

set(links ${PROJECT_BINARY_DIR}/bin-links)
file(MAKE_DIRECTORY ${links})
foreach(program velquor velquor-render)
    file(CREATE_LINK ../${VELQUOR_PROGRAM_DIR}/${program} ${links}/${program} SYMBOLIC)
    install(FILES ${links}/${program} DESTINATION bin)
    # Man pages are installed compressed, as Debian's policy asks.
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    configure_file(${PROJECT_SOURCE_DIR}/data/man/${program}.1 ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page} VERBATIM)
    list(APPEND man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION share/man/man1)
endforeach()
add_custom_target(velquor_man_pages ALL DEPENDS ${man_pages})

# The documentation integrations; each finds velquor-render at ../../../bin from where it lies.
install(FILES ${PROJECT_SOURCE_DIR}/integrations/asciidoctor/velquor.rb DESTINATION share/velquor/asciidoctor)
install(FILES ${PROJECT_SOURCE_DIR}/integrations/pandoc/velquor.lua DESTINATION share/velquor/pandoc)

# The render service for systemd, socket-activated; installed, never enabled by the package.
install(FILES ${PROJECT_SOURCE_DIR}/server/velquor-render.service ${PROJECT_SOURCE_DIR}/server/velquor-render.socket
        DESTINATION lib/systemd/system)

install(FILES ${PROJECT_SOURCE_DIR}/data/velquor.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/velquor.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/velquor-mime.xml DESTINATION share/mime/packages
        RENAME velquor.xml)

# The Python package where the system's python3 imports it for the prefix installed to, with its
# dist-info for the MkDocs entry point; it finds velquor-render in the program folder beside it.
# The dist-info is named and filled from the project's version here, so raising it renames it.
set(python_info ${PROJECT_BINARY_DIR}/python/velquor-${PROJECT_VERSION}.dist-info)
file(MAKE_DIRECTORY ${python_info})
file(READ ${PROJECT_SOURCE_DIR}/integrations/python/velquor.dist-info/METADATA python_metadata)
string(REPLACE "Name: velquor\n" "Name: velquor\nVersion: ${PROJECT_VERSION}\n" python_metadata "${python_metadata}")
file(WRITE ${python_info}/METADATA "${python_metadata}")
file(COPY ${PROJECT_SOURCE_DIR}/integrations/python/velquor.dist-info/entry_points.txt
          ${PROJECT_SOURCE_DIR}/integrations/python/velquor.dist-info/top_level.txt DESTINATION ${python_info})
# Debian's python3 reads lib/python3/dist-packages under /usr (the package) and
# lib/python3.X/dist-packages under any other prefix (/usr/local); the prefix is known only when
# installing (cpack installs to /usr), so the folder is chosen then.
find_program(VELQUOR_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VELQUOR_SYSTEM_PYTHON)
    find_program(VELQUOR_SYSTEM_PYTHON NAMES python3 REQUIRED)
endif()
execute_process(
    COMMAND ${VELQUOR_SYSTEM_PYTHON} -c [[
import sys, sysconfig
v = "%d.%d" % sys.version_info[:2]
if "deb_system" in sysconfig.get_scheme_names():
    print("lib/python%s/dist-packages" % v)
else:
    path = sysconfig.get_path("purelib", "posix_prefix", vars={"base": "/PREFIX", "platbase": "/PREFIX"})
    print(path[len("/PREFIX/"):])
]]
    OUTPUT_VARIABLE python_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE python_status)
if(NOT python_status EQUAL 0 OR python_dir STREQUAL "")
    message(FATAL_ERROR "${VELQUOR_SYSTEM_PYTHON} cannot tell where it imports packages from")
endif()
set(VELQUOR_PYTHON_DIR "${python_dir}" CACHE STRING
    "Where the Python package goes under any prefix but /usr, relative to the prefix")
set(VELQUOR_PYTHON_DIR_USR lib/python3/dist-packages CACHE STRING
    "Where the Python package goes under the /usr prefix, relative to it")
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(velquor_python \"${VELQUOR_PYTHON_DIR_USR}\")
    else()
        set(velquor_python \"${VELQUOR_PYTHON_DIR}\")
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${velquor_python}\" TYPE DIRECTORY
         FILES \"${PROJECT_SOURCE_DIR}/integrations/python/velquor\" \"${python_info}\"
         PATTERN __pycache__ EXCLUDE PATTERN VERSION EXCLUDE)
    # In the tree a link to the project's VERSION; installed, the file itself.
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${velquor_python}/velquor\" TYPE FILE
         FILES \"${PROJECT_SOURCE_DIR}/VERSION\")
")
# What Debian asks of every package: the licence as a machine-readable copyright file and a
# changelog, both under the package's doc folder.
set(doc share/doc/velquor)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${doc})
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog} DEPENDS ${changelog} VERBATIM)
add_custom_target(velquor_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${doc})

set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME velquor)
set(CPACK_PACKAGE_VENDOR "The Velquor developers")
set(CPACK_PACKAGE_CONTACT "The Velquor developers <velquor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-first editor for digital timing diagrams")
# Debian's lines of the long description are at most 80 characters; the summary goes first.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velquor draws timing diagrams from lines of text: one line per signal, one
character per time step. The editor redraws the diagram on every keystroke;
velquor-render draws documents as BMP, PNG, SVG or PDF from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The run-time libraries come from dpkg-shlibdeps; the fonts are loaded from their files; the
# Sphinx and MkDocs plugins are a Python package, the documentation tools themselves optional.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, python3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-sphinx, mkdocs, asciidoctor, pandoc")
include(CPack)
