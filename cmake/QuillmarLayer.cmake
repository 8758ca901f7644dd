# Every layer is one static library made of the sources in its folder (not
# its subfolders, which are layers of their own).
# Sources named for an instruction set get that set's flags and nothing else
# does, so kernels are chosen at run time and the rest runs on any x86-64.
function(qm_simd_flags)
  foreach(src IN LISTS ARGN)
    get_filename_component(stem ${src} NAME_WE)
    set(flags "")
    if(stem MATCHES "_sse41$")
      set(flags "-msse4.1;-mssse3")
    elseif(stem MATCHES "_ssse3$")
      set(flags "-mssse3")
    elseif(stem MATCHES "_avx2$")
      set(flags "-mavx2;-mfma")
    elseif(stem MATCHES "_avx512$")
      set(flags "-mavx512f;-mavx512bw;-mavx512vl")
    elseif(stem MATCHES "_avx$")
      set(flags "-mavx")
    elseif(stem MATCHES "_pclmul$")
      set(flags "-msse4.1;-mpclmul")
    elseif(stem MATCHES "_vpclmul$")
      set(flags "-mavx512f;-mavx512vl;-mvpclmulqdq;-mpclmul")
    endif()
    if(flags)
      # The shared precompiled headers are built without these flags, and
      # the compiler refuses them in a unit built with them.
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "${flags}" SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# The standard headers most library sources include, parsed once into a
# precompiled header that every layer shares: without it each of some 540
# sources parsed about 58,000 lines of them, half the cost of its compile.
# A build with -DQM_PCH=OFF shows a source that leans on them for an
# include of its own (the headers are checked on their own in tests/).
option(QM_PCH "Share one precompiled header of standard headers across the libraries" ON)
function(qm_std_pch target)
  if(NOT QM_PCH)
    return()
  endif()
  if(NOT TARGET qm_std_pch)
    set(unit ${PROJECT_BINARY_DIR}/std_pch/std_pch.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "// the unit that builds the shared precompiled header\n")
    add_library(qm_std_pch OBJECT ${unit})
    target_precompile_headers(qm_std_pch PRIVATE
      <algorithm> <array> <atomic> <deque> <functional> <limits> <map> <memory> <ostream> <set>
      <string> <string_view> <tuple> <unordered_map> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM qm_std_pch)
endfunction()

function(qm_layer name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    # a layer with nothing built in it yet
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${name} INTERFACE QM_VERSION="${QM_VERSION}")
    return()
  endif()
  qm_simd_flags(${srcs})
  add_library(${name} STATIC ${srcs})
  qm_std_pch(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC QM_VERSION="${QM_VERSION}")
endfunction()

# Links a layer whole so that self-registering objects (algos, filters,
# help topics, registered message formats) survive static linking.
function(qm_link_whole target)
  foreach(lib IN LISTS ARGN)
    get_target_property(kind ${lib} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${target} PRIVATE ${lib})
      continue()
    endif()
    target_link_libraries(${target} PRIVATE ${lib})
    target_link_options(${target} PRIVATE
      "SHELL:-Wl,--whole-archive $<TARGET_FILE:${lib}> -Wl,--no-whole-archive")
  endforeach()
endfunction()

# Dependencies of a layer, whether or not the layer has sources yet.
function(qm_layer_deps name)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()
