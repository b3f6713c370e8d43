# The backend is built as one static library per layer, each linked only to the layers below it.
# A layer sees the headers of its own folders and of the layers it links, and nothing else: its
# include root (build/layers/<target>/) holds a link to each of its folders under src/ and
# nothing more, so an #include in the wrong direction fails to compile with "No such file".
# docs/architecture.md draws the layers.
#
#   quorvel_layer(<target> DIRS <folder under src/>... SOURCES <file>...
#                 [DEPENDS <layer or library>...] [PRIVATE_DEPENDS <library>...])
#
# DEPENDS are public: a layer's headers may name the types of the layers below it.

# Where a file system refuses symbolic links (Windows without developer mode), every layer falls
# back to src/ itself: the build still works, it only no longer enforces the directions there.
set(QUORVEL_LAYER_LINKS ON)
set(_probe ${CMAKE_BINARY_DIR}/layers/.probe)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers)
file(REMOVE ${_probe})
file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src ${_probe} RESULT _probe_result SYMBOLIC)
if(NOT _probe_result EQUAL 0)
  message(WARNING "No symbolic links in ${CMAKE_BINARY_DIR}: the layers' include directions are not enforced")
  set(QUORVEL_LAYER_LINKS OFF)
endif()
file(REMOVE ${_probe})

function(quorvel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "DIRS;SOURCES;DEPENDS;PRIVATE_DEPENDS")
  add_library(${name} STATIC ${L_SOURCES})
  if(QUORVEL_LAYER_LINKS)
    set(root ${CMAKE_BINARY_DIR}/layers/${name})
    file(MAKE_DIRECTORY ${root})
    foreach(dir ${L_DIRS})
      if(NOT IS_SYMLINK ${root}/${dir})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
      endif()
    endforeach()
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src>)
  endif()
  target_link_libraries(${name} PUBLIC ${L_DEPENDS} PRIVATE ${L_PRIVATE_DEPENDS})
endfunction()
