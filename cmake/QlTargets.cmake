# ql_add_folder_library(<target> [LINK libs...])
# One static library per source folder; every .cpp of the folder belongs to it, so a new
# class needs no edit here.
function(ql_add_folder_library target)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  ql_optional_targets(links ${ARG_LINK})
  target_link_libraries(${target} PUBLIC ${links})
endfunction()

# Our own folder libraries may not exist yet (a folder without code builds nothing): name
# them through this so a missing one is simply left out of the link.
function(ql_optional_targets out)
  set(result)
  foreach(t IN LISTS ARGN)
    if(t MATCHES "^ql_")
      list(APPEND result "$<TARGET_NAME_IF_EXISTS:${t}>")
    else()
      list(APPEND result "${t}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# ql_add_test_folder(LINK libs...)
# One GoogleTest executable per *Test.cpp file of the folder (named after the file), so a
# suite is built and run on its own; each test case becomes one CTest entry. Other .cpp files
# of the folder (shared fixtures) are compiled into every executable of the folder.
function(ql_add_test_folder)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(helpers ${all})
  if(tests)
    list(REMOVE_ITEM helpers ${tests})
  endif()
  ql_optional_targets(links ${ARG_LINK})
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${helpers})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    # Where shipped files (resources/) are; __FILE__ may be relative under ccache.
    target_compile_definitions(${name} PRIVATE QL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${links} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()
