# The floors of the source tree: each folder is a library that may use only the folders
# below it. tsbids_floor(TARGET FOLDER [USES folder...]) gives TARGET an include root that
# holds FOLDER and, through links, exactly the folders it may use (those named and all they
# may use), so that an #include reaching a higher floor does not compile. The map is written
# to ${CMAKE_BINARY_DIR}/floors.txt, which the layer check (scripts/check_layers.py) reads.
# TARGET NONE puts a floor that this build leaves out (the window without Qt) on the map only.
set(TSBIDS_FLOORS_FILE ${CMAKE_BINARY_DIR}/floors.txt)
file(WRITE ${TSBIDS_FLOORS_FILE} "")

function(tsbids_floor target folder)
  cmake_parse_arguments(PARSE_ARGV 2 F "" "" "USES")
  set(exposed ${folder})
  foreach(used ${F_USES})
    get_property(below GLOBAL PROPERTY TSBIDS_FLOOR_${used})
    if(NOT below)
      message(FATAL_ERROR "floor ${folder} uses ${used}, which is not a floor below it")
    endif()
    list(APPEND exposed ${below})
  endforeach()
  list(REMOVE_DUPLICATES exposed)
  list(SORT exposed)
  set_property(GLOBAL PROPERTY TSBIDS_FLOOR_${folder} ${exposed})

  list(JOIN exposed " " line)
  file(APPEND ${TSBIDS_FLOORS_FILE} "${folder}: ${line}\n")
  if(target STREQUAL "NONE")
    return()
  endif()

  string(REPLACE "/" "_" root_name ${folder})
  set(root ${CMAKE_BINARY_DIR}/floors/${root_name})
  file(REMOVE_RECURSE ${root})
  foreach(f ${exposed})
    get_filename_component(parent ${root}/${f} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${f} ${root}/${f} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
