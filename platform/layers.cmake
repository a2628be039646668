# Refuses an include that climbs out of its folder ("../sim/x.h",
# "core/../live/x.h"): each layer's include path names only the layers it may
# use, and a path with ".." would reach past it. Run as
#   cmake -DVZ_LAYERS_ROOT=<platform folder> -DVZ_LAYERS_STAMP=<file> -P layers.cmake
file(GLOB_RECURSE files ${VZ_LAYERS_ROOT}/core/* ${VZ_LAYERS_ROOT}/sim/* ${VZ_LAYERS_ROOT}/live/*)
set(refused "")
foreach(file ${files})
  if(NOT file MATCHES "\\.(c|cc|cpp|h|hpp)$")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\.")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${VZ_LAYERS_ROOT} ${file})
    string(STRIP "${line}" line)
    string(APPEND refused "\n  platform/${name}: ${line}")
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "an include reaches out of its layer (name it from the include path):${refused}")
endif()
file(TOUCH ${VZ_LAYERS_STAMP})
