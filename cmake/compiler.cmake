set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers -Wno-psabi)
# Fused multiply-adds round differently, and both word sizes must give the same bytes.
add_compile_options(-ffp-contract=off -fno-semantic-interposition)
add_compile_definitions(_FILE_OFFSET_BITS=64)
# A 32-bit build reads a time stamp past 2038, of a file or of the clock, only with a 64-bit time_t, which the C library
# gives only with 64-bit offsets.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_TIME_BITS=64)
endif()

if(JOX_SANITIZE)
  add_compile_options(-fsanitize=${JOX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${JOX_SANITIZE})
endif()

find_program(JOX_CCACHE ccache)
if(JOX_CCACHE)
  # Relative paths let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${JOX_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
