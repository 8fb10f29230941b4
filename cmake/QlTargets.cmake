# ql_add_folder_library(<target> [LINK libs...])
# One static library per source folder; every .cpp of the folder and of its subfolders (which
# group the folder's classes by concern, in the folder's own layer) belongs to it, so a new
# class needs no edit here.
function(ql_add_folder_library target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  ql_optional_targets(links ${ARG_LINK})
  target_link_libraries(${target} PUBLIC ${links})
  ql_install_library(${target})
endfunction()

# ql_install_library(<target> [EXCLUDE_HEADERS <regex>])
# Installs a folder library and the headers of its folder for front ends built on the client
# library: lib/libql_<name>.a, include/quillora/<folder>/**.h (subfolders kept, so a front end
# writes the same include lines as this tree: "media/voice/VoiceEngine.h"), and the imported target
# Quillora::<name> of the CMake package (cmake/QlPackage.cmake). Inside this build the same
# name is an alias, so the examples build either way.
function(ql_install_library target)
  cmake_parse_arguments(ARG "" "EXCLUDE_HEADERS" "" ${ARGN})
  string(REGEX REPLACE "^ql_" "" short ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${short})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:include/quillora>)
  add_library(Quillora::${short} ALIAS ${target})
  install(TARGETS ${target} EXPORT QuilloraTargets ARCHIVE DESTINATION lib)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(ARG_EXCLUDE_HEADERS)
    list(FILTER headers EXCLUDE REGEX "${ARG_EXCLUDE_HEADERS}")
  endif()
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH sub ${CMAKE_CURRENT_SOURCE_DIR} ${header})
    get_filename_component(sub ${sub} DIRECTORY)
    install(FILES ${header} DESTINATION include/quillora/${folder}/${sub})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QL_INSTALLED_LIBRARIES ${target})
endfunction()

# Our own folder libraries may not exist (a folder without code builds nothing): name them
# through this so a missing one is simply left out of the link. The folders are added lowest
# first, so a library already defined is named as it is (which the installed package's
# targets need); only one not defined yet is left to be decided at generation.
function(ql_optional_targets out)
  set(result)
  foreach(t IN LISTS ARGN)
    if(t MATCHES "^ql_" AND TARGET ${t})
      list(APPEND result "${t}")
    elseif(t MATCHES "^ql_")
      list(APPEND result "$<TARGET_NAME_IF_EXISTS:${t}>")
    else()
      list(APPEND result "${t}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# ql_add_test_folder([OWN_PROGRAM suites...] LINK libs...)
# One GoogleTest executable per test folder, named after the folder (tests/media: mediaTests,
# tests/Recording/Player: RecordingPlayerTests), built from every *Test.cpp of the folder and
# of its subfolders (which mirror the source folder's) and every other .cpp at the folder's
# top: each *Test.cpp holds suites, the other files are shared fixtures. Other .cpp files of
# a subfolder are helper programs the folder's CMakeLists.txt builds itself. The project's static libraries
# are linked once per folder rather than once per suite, which keeps the sanitizer build's
# disk use and link time down. Each test case is still one CTest entry run in a process of
# its own, so suites of a folder see nothing of each other's state.
# A suite file named in OWN_PROGRAM (one that looks at its own program's name or file) keeps
# an executable of its own, named after the file, with the folder's shared fixtures.
# Sets QL_TEST_TARGET in the caller's scope for ql_test_suite.
function(ql_add_test_folder)
  cmake_parse_arguments(ARG "" "" "OWN_PROGRAM;LINK" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(tests)
    list(REMOVE_ITEM helpers ${tests})
  endif()
  ql_optional_targets(links ${ARG_LINK})
  set(folder_sources ${tests} ${helpers})
  foreach(suite IN LISTS ARG_OWN_PROGRAM)
    ql_test_source(src ${suite})
    if(src)
      list(REMOVE_ITEM folder_sources ${src})
      list(REMOVE_ITEM tests ${src})
      ql_add_test_program(${suite} ${src} ${helpers})
    endif()
  endforeach()
  if(NOT tests)
    set(QL_TEST_TARGET "" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "" name "${folder}Tests")
  ql_add_test_program(${name} ${folder_sources})
  set(QL_TEST_TARGET ${name} PARENT_SCOPE)
endfunction()

# One GoogleTest executable from the given sources, linked with ${links} of the caller.
function(ql_add_test_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  # Where shipped files (resources/) are; __FILE__ may be relative under ccache.
  target_compile_definitions(${name} PRIVATE QL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${links} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# The file of a suite of the current test folder, at its top or in one of its subfolders
# (named by file name alone, so a suite keeps its name wherever its subfolder puts it); empty
# when there is none.
function(ql_test_source out suite)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${suite}.cpp)
  list(LENGTH found count)
  if(count GREATER 1)
    message(FATAL_ERROR "Two suite files named ${suite}.cpp under ${CMAKE_CURRENT_SOURCE_DIR}: ${found}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# ql_test_suite(<file name without .cpp> [DEPENDS targets...] [DEFINITIONS defs...])
# What one suite file of the current test folder needs beyond the folder's executable: the
# programs it starts (built before the executable) and definitions for that file alone. A
# file that does not exist (or a folder without tests) is passed over.
function(ql_test_suite suite)
  cmake_parse_arguments(ARG "" "" "DEPENDS;DEFINITIONS" ${ARGN})
  ql_test_source(src ${suite})
  if(NOT src)
    return()
  endif()
  if(TARGET ${suite})
    set(program ${suite})
  elseif(QL_TEST_TARGET)
    set(program ${QL_TEST_TARGET})
  else()
    return()
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${program} ${ARG_DEPENDS})
  endif()
  if(ARG_DEFINITIONS)
    set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS ${ARG_DEFINITIONS})
  endif()
endfunction()
