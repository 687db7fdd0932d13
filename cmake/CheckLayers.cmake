# Checks that the libraries under a source tree keep to their order.
#
#   cmake -DSOURCE_ROOT=<dir> -P CheckLayers.cmake
#
# <dir>/CMakeLists.txt names the order as `set(QV_LAYERS folder folder ...)`, lowest first, and
# each <dir>/<folder>/CMakeLists.txt declares its library as `qv_library(NAME SOURCES ... DEPS
# ...)`. Two rules hold:
#   - a library links only libraries of folders before its own;
#   - every `#include "folder/..."` in a library's files names its own folder or a library it
#     links, directly or through the ones it links.
# A file belongs to the library of the deepest listed folder that holds it, so node/files/x.h
# is node's unless node/files is listed itself. Every breach is printed; any breach fails.

cmake_policy(VERSION 3.25)

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "CheckLayers: pass -DSOURCE_ROOT=<folder>")
endif()

get_filename_component(SOURCE_ROOT "${SOURCE_ROOT}" ABSOLUTE)
file(READ "${SOURCE_ROOT}/CMakeLists.txt" _root)
if(NOT _root MATCHES "set\\(QV_LAYERS([^)]*)\\)")
  message(FATAL_ERROR "CheckLayers: ${SOURCE_ROOT}/CMakeLists.txt has no set(QV_LAYERS ...)")
endif()
string(REGEX REPLACE "[ \t\r\n]+" ";" _layers "${CMAKE_MATCH_1}")
list(FILTER _layers EXCLUDE REGEX "^$")

# Library name, links and position of every folder that has been built so far.
set(_folders "")
foreach(_folder IN LISTS _layers)
  set(_lists "${SOURCE_ROOT}/${_folder}/CMakeLists.txt")
  if(NOT EXISTS "${_lists}")
    continue()  # a layer still to come
  endif()
  file(READ "${_lists}" _text)
  if(NOT _text MATCHES "qv_library\\(([A-Za-z0-9_]+)")
    message(FATAL_ERROR "CheckLayers: ${_lists} declares no qv_library")
  endif()
  set(_name "${CMAKE_MATCH_1}")
  set(_deps "")
  if(_text MATCHES "qv_library\\([^)]*DEPS([^)]*)\\)")
    string(REGEX MATCHALL "qv_[A-Za-z0-9_]+" _deps "${CMAKE_MATCH_1}")
  endif()
  set(_lib_of_${_name} "${_folder}")
  set(_name_of_${_folder} "${_name}")
  set(_deps_of_${_folder} "${_deps}")
  list(APPEND _folders "${_folder}")
endforeach()

set(_breaches "")

# Rule one: links go down the order only.
foreach(_folder IN LISTS _folders)
  list(FIND _layers "${_folder}" _position)
  foreach(_dep IN LISTS _deps_of_${_folder})
    if(NOT DEFINED _lib_of_${_dep})
      list(APPEND _breaches "${_folder}: links ${_dep}, which is no library of the tree")
      continue()
    endif()
    list(FIND _layers "${_lib_of_${_dep}}" _dep_position)
    if(NOT _dep_position LESS _position)
      list(APPEND _breaches "${_folder}: links ${_lib_of_${_dep}}, which comes after it")
    endif()
  endforeach()
endforeach()

# What each library reaches through its links, itself included. The order makes one pass in
# it enough: every library's links come before it.
foreach(_folder IN LISTS _layers)
  if(NOT DEFINED _name_of_${_folder})
    continue()
  endif()
  set(_reach "${_folder}")
  foreach(_dep IN LISTS _deps_of_${_folder})
    if(DEFINED _lib_of_${_dep})
      list(APPEND _reach ${_reach_of_${_lib_of_${_dep}}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _reach)
  set(_reach_of_${_folder} "${_reach}")
endforeach()

# The listed folder that owns a path inside the tree ("net/native/x.h" -> net/native).
function(_owner_of path out)
  set(_best "")
  foreach(_candidate IN LISTS _folders)
    string(LENGTH "${_candidate}" _length)
    string(LENGTH "${_best}" _best_length)
    if(path MATCHES "^${_candidate}/" AND _length GREATER _best_length)
      set(_best "${_candidate}")
    endif()
  endforeach()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

# Rule two: includes follow the links.
file(GLOB_RECURSE _files RELATIVE "${SOURCE_ROOT}"
     "${SOURCE_ROOT}/*.h" "${SOURCE_ROOT}/*.cpp" "${SOURCE_ROOT}/*.c")
foreach(_file IN LISTS _files)
  _owner_of("${_file}" _owner)
  if(_owner STREQUAL "")
    continue()  # the program's entry point and anything else outside the libraries
  endif()
  file(STRINGS "${SOURCE_ROOT}/${_file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _includes)
    if(NOT _line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(_included "${CMAKE_MATCH_1}")
    _owner_of("${_included}" _target)
    if(_target STREQUAL "")
      continue()  # a header of a third-party library or of the file's own folder
    endif()
    list(FIND _reach_of_${_owner} "${_target}" _found)
    if(_found EQUAL -1)
      list(APPEND _breaches
           "${_file}: includes \"${_included}\", but ${_owner} does not link ${_target}")
    endif()
  endforeach()
endforeach()

if(_breaches)
  list(JOIN _breaches "\n  " _report)
  message(FATAL_ERROR "The libraries break their order:\n  ${_report}")
endif()
