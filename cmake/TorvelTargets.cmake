# Helpers shared by every folder's CMakeLists.txt.

# The installed layout, which can be moved as a whole: every binary finds
# the libraries and resources relative to its own place ($ORIGIN), never by
# a path fixed at build time.
#   bin/torvel              the program
#   lib/torvel/             the shared libraries (support, decoder, stand-ins)
#   lib/torvel/PlugIns/     the built-in plug-in bundles (compiled code: not
#                           under share/, which holds what any machine can use)
#   share/torvel/           the main bundle's resources
# The build tree keeps the same relations: binaries find their libraries
# through $ORIGIN-relative RUNPATHs, resources are staged into
# <build>/share/torvel, one level above the program's folder, and the
# plug-in bundles are built into <build>/lib/torvel/PlugIns.
set(TORVEL_INSTALL_LIBDIR lib/torvel)
set(TORVEL_INSTALL_PLUGINDIR lib/torvel/PlugIns)
set(TORVEL_INSTALL_DATADIR share/torvel)
set(TORVEL_STAGED_DATADIR ${CMAKE_BINARY_DIR}/share/torvel)
set(TORVEL_STAGED_PLUGINDIR ${CMAKE_BINARY_DIR}/lib/torvel/PlugIns)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_INSTALL_RPATH_USE_LINK_PATH OFF)

set(TORVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(TORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TORVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TORVEL_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

# torvel_library(NAME [SHARED|STATIC|MODULE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...]
#                [VERSION x.y.z SOVERSION n])
# One library target per folder; its folder is its include root one level up,
# so headers are included as "folder/header.h". Shared libraries install into
# lib/torvel and plug-in modules into lib/torvel/plug-ins, each finding the
# others relative to itself; VERSION and SOVERSION (the compatibility
# version, which names the SONAME) are given where the library has them.
function(torvel_library name)
  cmake_parse_arguments(A "SHARED;STATIC;MODULE" "VERSION;SOVERSION" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_ROOT"
                        ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_MODULE)
    set(kind MODULE)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TORVEL_WARNINGS})
  if(A_INCLUDE_ROOT)
    target_include_directories(${name} PUBLIC ${A_INCLUDE_ROOT})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  if(A_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS})
  endif()
  if(A_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_LIBS})
  endif()
  if(A_VERSION)
    set_target_properties(${name} PROPERTIES VERSION ${A_VERSION} SOVERSION ${A_SOVERSION})
  endif()
  if(kind STREQUAL "SHARED")
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${name} LIBRARY DESTINATION ${TORVEL_INSTALL_LIBDIR})
  elseif(kind STREQUAL "MODULE")
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
    install(TARGETS ${name} LIBRARY DESTINATION ${TORVEL_INSTALL_PLUGINDIR})
  endif()
endfunction()

# torvel_program(NAME): installs the program into bin, finding its libraries
# in ../lib/torvel.
function(torvel_program name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${TORVEL_INSTALL_LIBDIR}")
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# torvel_resources(TARGET DIR): the files of DIR belong to the main bundle.
# They are staged into the build tree's share/torvel before TARGET builds
# and installed into share/torvel.
function(torvel_resources target dir)
  set(stage ${target}_resources)
  add_custom_target(${stage} COMMAND ${CMAKE_COMMAND} -E copy_directory ${dir} ${TORVEL_STAGED_DATADIR}
                    COMMENT "Staging ${target}'s resources" VERBATIM)
  add_dependencies(${target} ${stage})
  install(DIRECTORY ${dir}/ DESTINATION ${TORVEL_INSTALL_DATADIR})
endfunction()

# torvel_gtest(TARGET [PREFIX p] [ENVIRONMENT ...] [LABELS ...] [TIMEOUT s] [ALONE pattern ...])
# registers a GoogleTest program with CTest as one entry named PREFIX + TARGET
# that runs all its cases in one process: a sanitizer process costs about
# half a processor-second to start, and one per case was a fifth of the
# test time. CTest still runs the programs side by side; the output of a
# failed entry names the failed cases ("[  FAILED  ]"), and the last
# "[ RUN      ]" line the case that crashed. Cases that need a process (or a
# display) of their own are named by GoogleTest filter patterns after ALONE:
# each pattern is an entry of its own (TARGET/pattern) and the rest runs
# without them. Every test folder registers its programs through this
# function (torvel_test and torvel_gui_test do), never with
# gtest_discover_tests. One case alone: <build>/path/TARGET --gtest_filter=Suite.Case.
function(torvel_gtest target)
  cmake_parse_arguments(A "" "PREFIX;TIMEOUT" "ENVIRONMENT;LABELS;ALONE" ${ARGN})
  if(NOT A_TIMEOUT)
    # A whole program under the sanitizers on a loaded machine; a hang still
    # ends with the case that hung named.
    set(A_TIMEOUT 1200)
  endif()
  set(rest)
  set(entries ${A_PREFIX}${target})
  if(A_ALONE)
    string(REPLACE ";" ":" excluded "${A_ALONE}")
    set(rest --gtest_filter=-${excluded})
    foreach(pattern IN LISTS A_ALONE)
      add_test(NAME ${A_PREFIX}${target}/${pattern} COMMAND ${target} --gtest_filter=${pattern})
      list(APPEND entries ${A_PREFIX}${target}/${pattern})
    endforeach()
  endif()
  add_test(NAME ${A_PREFIX}${target} COMMAND ${target} ${rest})
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_ENVIRONMENT)
    set_tests_properties(${entries} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  if(A_LABELS)
    set_tests_properties(${entries} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# torvel_test(NAME SOURCES ... LIBS ... [LABELS ...] [ALONE pattern ...]): a
# GoogleTest program registered with CTest (torvel_gtest); LABELS mark its
# tests (for instance "long").
function(torvel_test name)
  if(NOT TORVEL_TESTS OR TORVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;ALONE" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  torvel_gtest(${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${A_LABELS} ALONE ${A_ALONE})
endfunction()

# torvel_gui_test(NAME SOURCES ... LIBS ... [ALONE pattern ...]): a
# GoogleTest program whose tests run with real windows: each test process
# gets a private Xvfb display of 1280 x 800 and Qt's xcb platform
# (cmake/run-on-xvfb.sh).
function(torvel_gui_test name)
  if(NOT TORVEL_TESTS OR TORVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ALONE" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${TORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/cmake/run-on-xvfb.sh;${CMAKE_COMMAND};-E;env;TORVEL_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots")
  torvel_gtest(${name} ENVIRONMENT "TORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS gui ALONE ${A_ALONE})
endfunction()

# torvel_fuzzer(NAME SOURCES ... LIBS ... [CORPUS dir]): a libFuzzer entry point
# (LLVMFuzzerTestOneInput). Under TORVEL_FUZZ it is a real fuzzer; in the
# ordinary build it replays its checked-in corpus as a CTest entry.
function(torvel_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(TORVEL_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    add_dependencies(fuzzers ${name})
    if(A_CORPUS)
      set_property(GLOBAL APPEND PROPERTY TORVEL_FUZZERS "${name}=${A_CORPUS}")
    else()
      set_property(GLOBAL APPEND PROPERTY TORVEL_FUZZERS "${name}=")
    endif()
  elseif(TORVEL_TESTS)
    add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    if(A_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
    else()
      add_test(NAME ${name}_replay COMMAND ${name}_replay)
    endif()
  endif()
endfunction()

# torvel_bench(NAME SOURCES ... LIBS ...): built only with TORVEL_BENCH.
function(torvel_bench name)
  if(NOT TORVEL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Every public header (outside tests, fuzz and bench) must compile on its own:
# each is the only include of a translation unit of its own, since a header
# that leans on an include it does not make compiles fine after any other
# header that makes it. The units of one folder form one target, compiled
# without optimisation, debug information or sanitizer instrumentation:
# only whether the header stands alone matters, and parsing it is the cost.
function(torvel_add_header_checks)
  get_property(targets GLOBAL PROPERTY TORVEL_HEADER_TARGETS)
  foreach(entry IN LISTS targets)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 lib)
    list(GET parts 1 dir)
    file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    if(NOT headers)
      continue()
    endif()
    set(sources)
    foreach(h IN LISTS headers)
      string(MAKE_C_IDENTIFIER ${h} id)
      set(src ${CMAKE_BINARY_DIR}/header_checks/${id}.cpp)
      file(WRITE ${src}.tmp "#include \"${h}\"\n")
      configure_file(${src}.tmp ${src} COPYONLY)
      list(APPEND sources ${src})
    endforeach()
    string(MAKE_C_IDENTIFIER ${dir} folder)
    add_library(hc_${folder} OBJECT ${sources})
    set_target_properties(hc_${folder} PROPERTIES UNITY_BUILD OFF EXCLUDE_FROM_ALL OFF)
    target_compile_options(hc_${folder} PRIVATE -O0 -g0 -fno-sanitize=all)
    target_link_libraries(hc_${folder} PRIVATE ${lib})
  endforeach()
endfunction()

# torvel_check_headers(LIB DIR): ask for DIR's headers to be compiled alone against LIB.
function(torvel_check_headers lib dir)
  set_property(GLOBAL APPEND PROPERTY TORVEL_HEADER_TARGETS "${lib}=${dir}")
endfunction()

# Writes the list of fuzzers and their corpora for scripts/fuzz.sh.
function(torvel_write_fuzzer_list)
  get_property(entries GLOBAL PROPERTY TORVEL_FUZZERS)
  string(REPLACE ";" "\n" text "${entries}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${text}\n")
endfunction()
