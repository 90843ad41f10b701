# qv_library(<target> [INTERFACE_KIT] FOLDERS <dir>... [EXCLUDE <regex>] [INCLUDES <dir>...]
#            [STARTUP <source>...] [LINKS <target>...])
# One static library per subsystem: every .cpp/.c under FOLDERS but paths matching EXCLUDE. Tests
# link every library made here, except those of the interface kit (they bring in the drawing and
# window libraries): only the tests of the interface and of the programs that show it link those
# (tests/CMakeLists.txt).
#
# Two include paths. The public one, INCLUDES, is what other libraries see and what is installed.
# The private one is the FOLDERS themselves, where the internal headers lie beside their sources:
# only the library's own sources see it, and its tests, test helpers, fuzz targets and benchmarks
# of internals reach it through qv_private_includes(). Everything a library adds to its own
# include directories later (target_include_directories PRIVATE) belongs to its private path too.
#
# STARTUP sources register the library's implementations with the libraries below it before main.
# Nothing calls into them, so from an archive they would never be linked: they are an object
# library (<target>Startup) that goes onto the link line of every program using the library.
function(qv_library target)
  cmake_parse_arguments(QVL "INTERFACE_KIT" "EXCLUDE" "FOLDERS;INCLUDES;STARTUP;LINKS" ${ARGN})
  set(sources)
  foreach(folder ${QVL_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
    list(APPEND sources ${found})
  endforeach()
  # A source under an Include/ folder would be a mistake; fuzz and test code never lives here.
  list(FILTER sources EXCLUDE REGEX "/Include/")
  if(QVL_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${QVL_EXCLUDE}")
  endif()
  list(TRANSFORM QVL_STARTUP PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  if(QVL_STARTUP)
    list(REMOVE_ITEM sources ${QVL_STARTUP})
  endif()

  set(public)
  foreach(dir ${QVL_INCLUDES})
    list(APPEND public $<BUILD_INTERFACE:${dir}>)
  endforeach()
  list(APPEND public $<INSTALL_INTERFACE:include>)

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${public} PRIVATE ${QVL_FOLDERS})
    target_link_libraries(${target} PUBLIC ${QVL_LINKS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${public})
    target_link_libraries(${target} INTERFACE ${QVL_LINKS})
  endif()
  if(QVL_STARTUP)
    add_library(${target}Startup OBJECT ${QVL_STARTUP})
    target_include_directories(${target}Startup PRIVATE ${QVL_INCLUDES} ${QVL_FOLDERS})
    target_link_libraries(${target}Startup PRIVATE ${QVL_LINKS})
    target_link_libraries(${target} INTERFACE $<BUILD_INTERFACE:$<TARGET_OBJECTS:${target}Startup>>)
    set_property(GLOBAL APPEND PROPERTY QV_STARTUP_OBJECTS ${target}Startup)
    set_property(TARGET ${target} PROPERTY QV_STARTUP ${target}Startup)
  endif()
  set_property(TARGET ${target} PROPERTY QV_PUBLIC_INCLUDE_DIRS ${QVL_INCLUDES})
  set_property(TARGET ${target} PROPERTY QV_PRIVATE_INCLUDE_DIRS ${QVL_FOLDERS})
  if(QVL_INTERFACE_KIT)
    set_property(GLOBAL APPEND PROPERTY QV_INTERFACE_LIBRARIES ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY QV_LIBRARIES ${target})
  endif()
endfunction()

# qv_private_includes(<target> [PUBLIC]): the test-only path. A test, test helper, fuzz target or
# benchmark of internals sees the private include path of every library (its folders and whatever
# else the library gave its own sources); PUBLIC passes it on to what links the target (the
# tests' support library). Never used by a library.
function(qv_private_includes target)
  set(scope PRIVATE)
  if(ARGV1)
    set(scope ${ARGV1})
  endif()
  get_property(libraries GLOBAL PROPERTY QV_LIBRARIES)
  get_property(kit GLOBAL PROPERTY QV_INTERFACE_LIBRARIES)
  foreach(library ${libraries} ${kit})
    get_target_property(type ${library} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} ${scope} $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    endif()
  endforeach()
endfunction()

# Adds every immediate subfolder of <dir> that has a CMakeLists.txt.
function(qv_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true ${dir}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
