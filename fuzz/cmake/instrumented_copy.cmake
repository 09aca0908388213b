# instrumented_copy(TARGET): a second build of the project library TARGET,
# named TARGET_fuzzcov, compiled with libFuzzer's coverage instrumentation.
# The fuzz targets link these copies so that libFuzzer sees which branches of
# the host code an input reaches, while the libraries that the tests link
# stay as they are. Sources, include directories, definitions and options
# are taken from TARGET itself; project libraries it links are replaced by
# their own copies, so one fuzz target never holds both builds of a library.
function(instrumented_copy target)
  set(copy ${target}_fuzzcov)
  if(TARGET ${copy})
    return()
  endif()

  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(compiled "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(c|cc|cpp)$")
      if(NOT IS_ABSOLUTE "${source}")
        set(source ${dir}/${source})
      endif()
      list(APPEND compiled ${source})
    endif()
  endforeach()

  add_library(${copy} STATIC ${compiled})
  # Headers that TARGET generates are made by building TARGET first.
  add_dependencies(${copy} ${target})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                   INTERFACE_COMPILE_FEATURES)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${copy} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  target_compile_options(${copy} PRIVATE -fsanitize=fuzzer-no-link)

  get_target_property(links ${target} LINK_LIBRARIES)
  set(mapped "")
  foreach(link IN LISTS links)
    set(resolved ${link})
    if(TARGET ${link})
      get_target_property(imported ${link} IMPORTED)
      get_target_property(type ${link} TYPE)
      if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
        instrumented_copy(${link})
        set(resolved ${link}_fuzzcov)
      endif()
    endif()
    list(APPEND mapped ${resolved})
  endforeach()
  if(mapped)
    target_link_libraries(${copy} PUBLIC ${mapped})
  endif()
endfunction()
