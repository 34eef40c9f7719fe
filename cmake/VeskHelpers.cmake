# vesk_add_library(<target> SOURCES <files...> [PUBLIC_LIBS <libs...>] [PRIVATE_LIBS <libs...>])
# A shared library of the program folder; it finds its neighbours there ($ORIGIN).
function(vesk_add_library target)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} SHARED ${L_SOURCES})
  target_link_libraries(${target} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  set_target_properties(${target} PROPERTIES BUILD_RPATH "$ORIGIN")
endfunction()

# vesk_add_test(<name> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <seconds>])
# One GoogleTest program per test file, with VeskTestMain's main: a case is reported as skipped by its exit
# code, only when nothing in its run failed. Each program runs in a folder of its own, which is
# also its program folder, and its cases never run at the same time as each other. Each case
# is given 300 seconds unless TIMEOUT says otherwise: its own waits are bounded, and a case with
# web pages on a machine busy with other work takes several times its quiet time.
function(vesk_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(RELATIVE_PATH module ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set(folder ${PROJECT_BINARY_DIR}/tests/${module}/${name})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest VeskTestMain Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
  # Listing a program's tests loads all its libraries: on a machine busy with other work that takes far
  # longer than CMake's default of five seconds.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${folder}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT} RESOURCE_LOCK ${name} SKIP_RETURN_CODE 77)
endfunction()

# vesk_use_platform_service(<test>)
# A test that starts the platform service as a process (tests/support/PlatformServiceProcess.h): the program's
# path and the build's program folder as compile definitions, the program built first, the harness's libraries.
function(vesk_use_platform_service target)
  target_compile_definitions(${target} PRIVATE
    VESK_PLATFORM_SERVICE="$<TARGET_FILE:platform-service>"
    VESK_PROGRAM_FOLDER="${VESK_PROGRAM_FOLDER}/")
  add_dependencies(${target} platform-service)
  target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB PkgConfig::JSONCPP OpenSSL::Crypto)
endfunction()

# vesk_compile_in(<program> LIBRARIES <targets...>)
# A program that links no library of the program folder: the named libraries' own sources are compiled
# into it, and it links what those libraries link from outside the project.
function(vesk_compile_in program)
  cmake_parse_arguments(C "" "" "LIBRARIES" ${ARGN})
  foreach(library ${C_LIBRARIES})
    get_target_property(sources ${library} SOURCES)
    get_target_property(folder ${library} SOURCE_DIR)
    foreach(source ${sources})
      if(IS_ABSOLUTE ${source})
        target_sources(${program} PRIVATE ${source})
      else()
        target_sources(${program} PRIVATE ${folder}/${source})
      endif()
    endforeach()
    get_target_property(links ${library} LINK_LIBRARIES)
    if(links)
      foreach(link ${links})
        list(FIND C_LIBRARIES ${link} inside)
        if(inside EQUAL -1)
          target_link_libraries(${program} PRIVATE ${link})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
