# A folder with a CMakeLists.txt is one target, made of the sources in and below it.

# Adds every such folder under the given top folders.
function(jox_add_folders)
  foreach(top IN LISTS ARGN)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt)
    foreach(list IN LISTS lists)
      cmake_path(GET list PARENT_PATH folder)
      add_subdirectory(${folder})
    endforeach()
  endforeach()
endfunction()

# The current folder's sources, less those of subfolders that are targets of their own.
function(jox_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CMakeLists.txt)
  list(REMOVE_ITEM lists CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The target <name>_headers makes the current folder, and no other, visible under its path from `base`.
# This is what turns an include from a layer that a target does not use into a compile error.
function(jox_headers name base)
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${base} OUTPUT_VARIABLE path)
  set(view ${PROJECT_BINARY_DIR}/include/${name})
  set(link ${view}/${path})
  cmake_path(GET link PARENT_PATH parent)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${link} SYMBOLIC)
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE ${view} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# jox_library(name USES lower...): a layer of libjoxAuth.so.
function(jox_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" USES)
  jox_headers(${name} ${PROJECT_SOURCE_DIR}/src)
  jox_sources(sources)
  if(JOX_MODULE_DATA)
    list(FILTER sources EXCLUDE REGEX "(^|/)moduleData/")
    file(GLOB supplied CONFIGURE_DEPENDS ${JOX_MODULE_DATA}/${name}/*.cpp)
    list(APPEND sources ${supplied})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${name}_headers ${arg_USES})
    set_property(GLOBAL APPEND PROPERTY JOX_LAYERS ${name})
    if(JOX_LIBFUZZER)
      # Only the library's own coverage steers a fuzzer, not the simulator's.
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${name}_headers ${arg_USES})
  endif()
endfunction()

# jox_support_library(name [SHARED] USES ...): code outside src/, included by its path from the project's root.
function(jox_support_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg SHARED "" USES)
  jox_headers(${name} ${PROJECT_SOURCE_DIR})
  jox_sources(sources)
  if(arg_SHARED)
    add_library(${name} SHARED ${sources})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_link_libraries(${name} PUBLIC ${name}_headers ${arg_USES})
endfunction()

# jox_program(name USES ...): a program, left at the top of the build folder.
function(jox_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" USES)
  jox_sources(sources)
  add_executable(${name} ${sources})
  jox_headers(${name} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${name}_headers ${arg_USES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# jox_test(name [THREADED] USES ...): a test program. CTest runs each of its cases in a process of its own;
# THREADED ones are also run under ThreadSanitizer.
function(jox_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg THREADED "" USES)
  jox_program(${name} USES ${arg_USES} test_support GTest::gmock_main)
  target_compile_options(${name} PRIVATE -O1)
  set(label plain)
  if(arg_THREADED)
    set(label threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES LABELS ${label} TIMEOUT 600)
endfunction()

# jox_fuzzer(name USES ...): the fuzz target <name>_fuzzer. Without libFuzzer it is a test that replays corpus/.
function(jox_fuzzer name)
  jox_program(${name}_fuzzer ${ARGN} fuzz_support)
  target_compile_options(${name}_fuzzer PRIVATE -O1)
  if(JOX_LIBFUZZER)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name}_fuzzer PRIVATE fuzz_replay)
    add_test(NAME Corpus.${name} COMMAND ${name}_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set_tests_properties(Corpus.${name} PROPERTIES LABELS plain TIMEOUT 600)
  endif()
endfunction()

# jox_bench(name USES ...): a Google Benchmark program.
function(jox_bench name)
  jox_program(${name} ${ARGN} benchmark::benchmark_main)
endfunction()
