# The install step: every library of the system as an exported CMake target, with its public
# headers and a package configuration, so that an outside program needs one
#   find_package(Quorvane REQUIRED)
#   target_link_libraries(program PRIVATE Quorvane::<Library>)
# for the include folders, the libraries below it, the installed dependencies and the start-up
# objects. Included at the end of the top-level CMakeLists.txt, once every library exists.
include(CMakePackageConfigHelpers)

set(QV_INSTALL_CMAKEDIR lib/cmake/Quorvane)
set(QV_INSTALL_STARTUPDIR lib/quorvane)

get_property(QV_EXPORTED_LIBRARIES GLOBAL PROPERTY QV_LIBRARIES)
# The sample-media builder serves the tests, the benchmarks and the sample program only.
list(REMOVE_ITEM QV_EXPORTED_LIBRARIES QuorvaneSampleMedia)
get_property(QV_EXPORTED_STARTUPS GLOBAL PROPERTY QV_STARTUP_OBJECTS)

# Targets made outside qv_library name their source folders directly; the installed tree has
# one include folder for all.
foreach(platform QuorvanePlatform QuorvanePlatformNotification QuorvanePlatformIdle)
  set_property(TARGET ${platform} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/Platform/Include> $<INSTALL_INTERFACE:include>)
endforeach()
# The core library's start-up objects: in the build tree the objects themselves, in the installed
# tree the same objects where the install step put them.
get_target_property(QV_CORE_LINKS QuorvaneCore INTERFACE_LINK_LIBRARIES)
list(TRANSFORM QV_CORE_LINKS REPLACE "^\\$<TARGET_OBJECTS:(.+)>$" "$<BUILD_INTERFACE:\\0>")
set_property(TARGET QuorvaneCore PROPERTY INTERFACE_LINK_LIBRARIES ${QV_CORE_LINKS})
list(APPEND QV_EXPORTED_STARTUPS QuorvaneCoreStartup)

# Sanitized libraries need their runtime in every program that links them.
if(QV_SANITIZE OR QV_FUZZ)
  set_property(TARGET QuorvaneSys APPEND PROPERTY INTERFACE_LINK_OPTIONS $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
elseif(QV_TSAN)
  set_property(TARGET QuorvaneSys APPEND PROPERTY INTERFACE_LINK_OPTIONS $<INSTALL_INTERFACE:-fsanitize=thread>)
endif()

install(TARGETS QuorvanePlatform QuorvanePlatformNotification QuorvanePlatformIdle QuorvaneCore ${QV_EXPORTED_LIBRARIES} ${QV_EXPORTED_STARTUPS}
  EXPORT QuorvaneTargets
  ARCHIVE DESTINATION lib
  OBJECTS DESTINATION ${QV_INSTALL_STARTUPDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Platform/Include/ DESTINATION include FILES_MATCHING PATTERN "*.h")
foreach(library ${QV_EXPORTED_LIBRARIES})
  get_target_property(public ${library} QV_PUBLIC_INCLUDE_DIRS)
  foreach(dir ${public})
    install(DIRECTORY ${dir}/ DESTINATION include FILES_MATCHING PATTERN "*.h")
  endforeach()
endforeach()

install(EXPORT QuorvaneTargets NAMESPACE Quorvane:: DESTINATION ${QV_INSTALL_CMAKEDIR})

# Which library carries which start-up objects, for the package configuration.
set(QV_STARTUP_PAIRS)
foreach(startup ${QV_EXPORTED_STARTUPS})
  string(REGEX REPLACE "Startup$" "" owner ${startup})
  list(APPEND QV_STARTUP_PAIRS "${owner}=${startup}")
endforeach()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
install(FILES ${PROJECT_BINARY_DIR}/QuorvaneConfig.cmake DESTINATION ${QV_INSTALL_CMAKEDIR})
