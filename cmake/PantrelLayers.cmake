# The layers of the program, enforced by the build and by the layer test.
#
# pantrel_include_root(<target> <folder>): <target>, and every target that links it,
# sees src/<folder> as "<folder>/...", and nothing else of src/. Each folder gets a
# root of its own in the build tree holding a single link to it, so a target that
# does not link a folder's library cannot include the folder's headers.
function(pantrel_include_root target folder)
  string(REPLACE "/" "_" key "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${key})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# The layer test compares the code with a manifest of every target defined under
# src/: its folder, its sources, its direct links and which of them it passes on
# (PUBLIC).
#
# pantrel_layers(<manifest file>): gives every such target the include root of its
# own folder and writes the manifest. Called once, after every folder is added.
function(pantrel_layers file)
  set(out "")
  get_property(dirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/src/" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "LIBRARY|EXECUTABLE" OR type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(sdir ${t} SOURCE_DIR)
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${sdir})
      pantrel_include_root(${t} ${folder})
      string(APPEND out "target ${t} ${folder} ${type}\n")
      get_target_property(sources ${t} SOURCES)
      foreach(s IN LISTS sources)
        if(NOT IS_ABSOLUTE ${s})
          set(s ${sdir}/${s})
        endif()
        string(APPEND out "source ${t} ${s}\n")
      endforeach()
      get_target_property(links ${t} LINK_LIBRARIES)
      foreach(l IN LISTS links)
        if(l)
          string(APPEND out "link ${t} ${l}\n")
        endif()
      endforeach()
      get_target_property(public ${t} INTERFACE_LINK_LIBRARIES)
      foreach(l IN LISTS public)
        if(l)
          string(APPEND out "public ${t} ${l}\n")
        endif()
      endforeach()
    endforeach()
  endwhile()
  file(WRITE ${file} "${out}")
endfunction()
