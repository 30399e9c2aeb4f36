# The Debian package (make package): the program in /usr/bin, its resources in
# /usr/share/kestrovan, the desktop entry, icons and metainfo. The libraries it
# links are found by dpkg-shlibdeps; what it needs but does not link is named
# here: the OCR engine, opened at run time, with its English and Japanese data,
# the font of the stamp page and Qt's Japanese translations.
# Packing (and installing) builds nothing first: `make package` builds the
# program and its icons alone, not every test and benchmark of the build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrovan)
set(CPACK_PACKAGE_VENDOR Quenvallis)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Electronic records of business deals with their source documents")
set(CPACK_PACKAGE_DESCRIPTION [=[Kestrovan keeps the electronic records of business deals together with their
source documents, so that each record can be found again, shown unchanged and
traced through every correction and deletion. Each document is stored in the
folder of its accounting period and its SHA-256 digest recorded in the
period's encrypted database; with time stamping switched on, a signed,
time-stamped PDF is made as well. The user interface is Japanese.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quenvallis <kestrovan@quenvallis.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libtesseract5, liblept5, tesseract-ocr-eng, tesseract-ocr-jpn, fonts-ipafont-gothic, qt6-translations-l10n")
include(CPack)
