# Refuses an include that runs back up the layers of the core. Each folder of
# quillon-core/src is a layer that may include itself and the layers listed
# for it, all of them below it; the builder libraries in tools/ that the
# core's own tests and benchmarks use may include nothing of the core but
# its base layer. Run as `cmake -DSOURCE_DIR=<repository> -P check_layers.cmake`.

set(layers base map memory devices video cdrom sound bus cpu machine state)
set(uses_base base)
set(uses_map base map)
set(uses_memory base map memory)
set(uses_devices base map memory devices)
set(uses_video base map memory video)
set(uses_cdrom base map memory cdrom)
set(uses_sound base map memory sound)
set(uses_bus base map memory devices video cdrom sound bus)
set(uses_cpu base map memory devices video cdrom sound bus cpu)
set(uses_machine base map memory devices video cdrom sound bus cpu machine)
set(uses_state base map memory devices video cdrom sound bus cpu machine state)

set(violations "")

# The layer an include names, or nothing when it names no layer of the core.
function(included_layer include result)
  set(${result} "" PARENT_SCOPE)
  if(include MATCHES "^([a-z_]+)/")
    list(FIND layers "${CMAKE_MATCH_1}" index)
    if(NOT index EQUAL -1)
      set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Checks every quoted include of `file` against the layers in `allowed`;
# `local` lists includes of the file's own folder that need no layer.
function(check_file file allowed)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" include "${line}")
    included_layer("${include}" layer)
    if(layer STREQUAL "")
      if(ARGN)
        list(FIND ARGN "${include}" known)
        if(known EQUAL -1)
          set(violations "${violations}\n  ${file}: ${include} is not a header of the core's layers"
              PARENT_SCOPE)
          return()
        endif()
      endif()
    else()
      list(FIND allowed "${layer}" index)
      if(index EQUAL -1)
        set(violations "${violations}\n  ${file}: ${include} runs back up to ${layer}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

foreach(layer IN LISTS layers)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/quillon-core/src/${layer}/*.hpp"
       "${SOURCE_DIR}/quillon-core/src/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    # Inside the core every quoted include names a layer.
    check_file("${source}" "${uses_${layer}}" "-")
  endforeach()
endforeach()
file(GLOB core_folders LIST_DIRECTORIES true "${SOURCE_DIR}/quillon-core/src/*")
foreach(folder IN LISTS core_folders)
  get_filename_component(name "${folder}" NAME)
  list(FIND layers "${name}" index)
  if(index EQUAL -1)
    set(violations "${violations}\n  ${folder}: a folder of the core that is no layer")
  endif()
endforeach()

foreach(builder assembler discimage png)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/tools/${builder}/*.hpp"
       "${SOURCE_DIR}/tools/${builder}/*.cpp")
  foreach(source IN LISTS sources)
    check_file("${source}" "base")
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes against the layers:${violations}")
endif()
message(STATUS "every include points down the layers")
