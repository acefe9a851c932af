# What `cmake --install` puts on a system, and the Debian package made from it.
#
#   bin/omfsrc                                  the tool (static: needs no
#                                               library of ours at run time)
#   lib/<multiarch>/libomfsrc.so.0              the library: catalogue, frame
#                                               and sound sources, toolkit
#   lib/<multiarch>/avisynth/omfsrc_avs.so      the AviSynth plug-in and
#   lib/<multiarch>/vapoursynth/omfsrc_vs.so    the VapourSynth plug-in, where
#                                               each host autoloads plug-ins
#   include/omfsrc/...                          the library's public headers
#   lib/<multiarch>/pkgconfig/omfsrc.pc         module `omfsrc`
#   lib/<multiarch>/cmake/omfsrc/               find_package(omfsrc): omfsrc::omfsrc
#   share/man/man1/omfsrc.1                     from docs/man/omfsrc.1.scd
#
# Inside the build the library is a set of static archives, one per folder
# (docs/architecture.md); the installed library is all of them in one shared
# object, so a program needs one -l and one SONAME.
include(GNUInstallDirs)

# A host built for the same prefix autoloads every plug-in in these folders
# (AviSynth+: <libdir>/avisynth; VapourSynth: <libdir>/vapoursynth).
set(OMFSRC_AVS_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/avisynth"
    CACHE STRING "Where the AviSynth plug-in is installed, relative to the prefix")
set(OMFSRC_VS_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/vapoursynth"
    CACHE STRING "Where the VapourSynth plug-in is installed, relative to the prefix")

# The archives that make the library, in link order.
set(OMFSRC_LIBRARY_PARTS omfsrc_media omfsrc_frames omfsrc_audio omfsrc_omf omfsrc_dv omfsrc_cpu
                         omftk omftk_bento omfsrc_io omfsrc_paths)

# One translation unit is enough for a shared library made of archives.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/omfsrc_library.cpp
     "// The shared library is the archives linked whole.\n")
add_library(omfsrc_library SHARED ${CMAKE_CURRENT_BINARY_DIR}/omfsrc_library.cpp)
set_target_properties(omfsrc_library PROPERTIES
  OUTPUT_NAME omfsrc
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# The archives go in whole and by file: linked as targets, CMake would also
# add each one's own archive dependencies a second time, outside the
# whole-archive group.  Their outside libraries follow.
set(parts_whole "-Wl,--whole-archive")
foreach(part IN LISTS OMFSRC_LIBRARY_PARTS)
  list(APPEND parts_whole "$<TARGET_FILE:${part}>")
endforeach()
list(APPEND parts_whole "-Wl,--no-whole-archive")
target_link_libraries(omfsrc_library PRIVATE ${parts_whole} JPEG::JPEG PkgConfig::MPEG2 PkgConfig::SNDFILE)
add_dependencies(omfsrc_library ${OMFSRC_LIBRARY_PARTS})
if(NOT OMFSRC_SANITIZE AND NOT OMFSRC_TSAN AND NOT OMFSRC_FUZZ)
  target_link_options(omfsrc_library PRIVATE -Wl,--no-undefined)
endif()

# The public headers: media_file.h and everything it includes, installed under
# include/omfsrc with the paths they include each other by.
set(OMFSRC_PUBLIC_HEADERS
  media/media_file.h
  platform/io/byte_source.h
  media/served_clip.h
  audio/sound_source.h
  audio/stream_layout.h
  frames/frame_source.h
  omf/codec_table.h
  omf/media_catalogue.h
  omf/source_timecode.h
  omf/media_descriptor.h
  omf/omf_media_reader.h
  omf/raw_picture_layout.h
  platform/io/regular_file.h
  platform/result/result.h
  platform/paths/media_folders.h
  platform/omftk/toolkit/omf_toolkit.h)
foreach(header IN LISTS OMFSRC_PUBLIC_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/omfsrc/${dir} COMPONENT dev)
endforeach()

install(TARGETS omfsrc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS omfsrc_avs LIBRARY DESTINATION ${OMFSRC_AVS_PLUGIN_DIR})
install(TARGETS omfsrc_vs LIBRARY DESTINATION ${OMFSRC_VS_PLUGIN_DIR})
install(TARGETS omfsrc_library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS omfsrc_library
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)

# pkg-config: the shared library needs nothing more at link time; its own
# dependencies are in its DT_NEEDED entries.
# The prefix is found from the .pc file's own place, so an install under
# another --prefix (or DESTDIR) stays right.
file(RELATIVE_PATH OMFSRC_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" OMFSRC_PC_TO_PREFIX "${OMFSRC_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/omfsrc.pc.in ${CMAKE_CURRENT_BINARY_DIR}/omfsrc.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/omfsrc.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/omfsrcConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/omfsrcConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/omfsrc
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/omfsrcConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/omfsrcConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/omfsrcConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/omfsrc)

# The man page: one scdoc source, made into troff at build time.
find_program(SCDOC scdoc REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/omfsrc.1
  COMMAND ${SCDOC} < ${PROJECT_SOURCE_DIR}/docs/man/omfsrc.1.scd > ${CMAKE_CURRENT_BINARY_DIR}/omfsrc.1
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/omfsrc.1.scd
  VERBATIM)
add_custom_target(omfsrc_man ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/omfsrc.1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/omfsrc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB: one package with the tool, the plug-ins, the library and its
# development files; its run-time dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME omfsrc)
set(CPACK_PACKAGE_VENDOR "omfsrc")
set(CPACK_PACKAGE_CONTACT "omfsrc developers <omfsrc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "read OMF Interchange files: media catalogue, frames, AviSynth and VapourSynth plug-ins")
set(CPACK_PACKAGE_DESCRIPTION
    "omfsrc opens OMF Interchange files (revisions 1, IMA and 2) and serves the media stored in them: a command-line tool, source plug-ins for AviSynth+ and VapourSynth, and a C++ library.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file names the library only.  cpack's own generator would look
# at every shared object, and the plug-ins (modules without a soname, loaded
# by path) would each draw a warning.
set(OMFSRC_SHLIBS ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs)
file(WRITE ${OMFSRC_SHLIBS} "libomfsrc ${PROJECT_VERSION_MAJOR} omfsrc (= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${OMFSRC_SHLIBS})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
