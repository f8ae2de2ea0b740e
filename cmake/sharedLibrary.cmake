# libjoxAuth.so: every layer, whole.
add_library(joxAuth SHARED)
get_property(layers GLOBAL PROPERTY JOX_LAYERS)
foreach(layer IN LISTS layers)
  target_sources(joxAuth PRIVATE $<TARGET_OBJECTS:${layer}>)
endforeach()
target_link_libraries(joxAuth PRIVATE ${layers})

# The library replaces operator new and delete for itself alone. That is only sound with a private copy of
# libstdc++ and no C++ symbol exported. Detached threads and signal handlers outlive dlclose, hence nodelete.
set(exports ${CMAKE_CURRENT_LIST_DIR}/exports.map)
target_link_options(joxAuth PRIVATE -static-libstdc++ LINKER:--exclude-libs,ALL LINKER:--version-script,${exports}
                    LINKER:-z,nodelete LINKER:-z,relro LINKER:-z,now LINKER:-Bsymbolic)
set_target_properties(joxAuth PROPERTIES LINK_DEPENDS ${exports} LINKER_LANGUAGE CXX BUILD_RPATH $ORIGIN)

# A device build without a phone's toolchain leaves the C library's property calls open, and a sanitized build its
# runtime's.
if(JOX_PORT STREQUAL "host" AND NOT JOX_SANITIZE)
  target_link_options(joxAuth PRIVATE LINKER:--no-undefined)
endif()
