# The installed client library, for front ends built on it: every folder library in lib/, its
# headers in include/quillora/<folder>/, a CMake package (find_package(Quillora) gives the
# imported targets Quillora::<name>, e.g. Quillora::facade) and a pkg-config file
# (quillora.pc). The libraries are static, so both name what they link in turn; the package
# finds it from the system's -dev packages the way this build did.
include(CMakePackageConfigHelpers)
get_property(QL_INSTALLED_LIBRARIES GLOBAL PROPERTY QL_INSTALLED_LIBRARIES)
set(QL_PACKAGE_DIR lib/cmake/Quillora)

# Libraries built with the sanitizers need their run-time in whatever links them.
set(QL_SANITIZER_LINK_FLAGS "")
if(QL_SANITIZE AND TARGET ql_platform)
  set(QL_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
  target_link_options(ql_platform INTERFACE $<INSTALL_INTERFACE:${QL_SANITIZER_LINK_FLAGS}>)
endif()

install(EXPORT QuilloraTargets NAMESPACE Quillora:: DESTINATION ${QL_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuilloraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuilloraConfig.cmake
                              INSTALL_DESTINATION ${QL_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuilloraConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuilloraConfig.cmake ${PROJECT_BINARY_DIR}/QuilloraConfigVersion.cmake
        DESTINATION ${QL_PACKAGE_DIR})
# The package looks up the third-party libraries with this build's own list.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/Dependencies.cmake DESTINATION ${QL_PACKAGE_DIR}
        RENAME QuilloraDependencies.cmake)

# A live client loads its dictionaries from its program folder, else from these (Translator::InstalledFolder).
file(GLOB QL_PACKAGE_DICTIONARIES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/dictionary_*.gdd)
install(FILES ${QL_PACKAGE_DICTIONARIES} DESTINATION share/quillora)
# The viewer's caption-button pictures, which the dictionary names, in "image/" beside it.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/image DESTINATION share/quillora)

# pkg-config: the libraries highest first, then what they link.
set(QL_PC_LIBS "")
foreach(lib IN LISTS QL_INSTALLED_LIBRARIES)
  string(PREPEND QL_PC_LIBS "-l${lib} ")
endforeach()
string(APPEND QL_PC_LIBS "-lyuv -lgif -lcups -pthread ${QL_SANITIZER_LINK_FLAGS}")
foreach(dl IN LISTS CMAKE_DL_LIBS)
  string(APPEND QL_PC_LIBS " -l${dl}")
endforeach()
string(STRIP "${QL_PC_LIBS}" QL_PC_LIBS)
set(QL_PC_MODULES ${QL_PKG_MODULES})
if(XRANDR_FOUND)
  list(APPEND QL_PC_MODULES x11 xrandr)
endif()
if(XRANDR_FOUND AND XEXT_FOUND)
  list(APPEND QL_PC_MODULES xext)
endif()
foreach(ext IN ITEMS XFIXES XDAMAGE XCOMPOSITE XRENDER)
  if(XRANDR_FOUND AND ${ext}_FOUND)
    string(TOLOWER ${ext} module)
    list(APPEND QL_PC_MODULES ${module})
  endif()
endforeach()
list(REMOVE_DUPLICATES QL_PC_MODULES)
list(JOIN QL_PC_MODULES " " QL_PC_REQUIRES)
configure_file(${PROJECT_SOURCE_DIR}/cmake/quillora.pc.in ${PROJECT_BINARY_DIR}/quillora.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillora.pc DESTINATION lib/pkgconfig)
