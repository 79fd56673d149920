# The layers and what each may include.
#
# Includes name their layer first ("core/...", "platform/...", "app/...", "cli/..."). Were
# src/ on every layer's include path, a lower layer could include an upper one and only the
# link would object, if at all (a header-only use links fine). So each layer gets its own
# include root in the build tree, holding links to the layers it may see and to nothing
# else: an include of an upper layer from a lower one is then "No such file" at compile
# time (tests/layers checks that it is).
#
#   core      sees core                      depends on nothing of ours
#   platform  sees platform                  depends on nothing of ours
#   app       sees core, platform, app
#   cli       sees core, platform, app, cli  a thin front end over app
#
# A target that links a layer gets that layer's root too; each root is a subset of what
# every layer above it sees, so linking never widens what a lower layer can include.

# brindlow_include_root(layer seen...) makes <build>/include/<layer>/ with one link per
# layer seen and sets brindlow_include_root_<layer> to its path.
function(brindlow_include_root layer)
  set(root ${PROJECT_BINARY_DIR}/include/${layer})
  file(MAKE_DIRECTORY ${root})
  # Redone at every configure: a layer dropped from the list loses its link. The folder
  # holds only links, and removing a link leaves the source it points at alone.
  file(GLOB stale LIST_DIRECTORIES true ${root}/*)
  foreach(entry ${stale})
    if(IS_SYMLINK ${entry})
      file(REMOVE ${entry})
    endif()
  endforeach()
  foreach(seen ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${root}/${seen} SYMBOLIC)
  endforeach()
  # Paths in the program (assertion reports) name src/, not the link they were reached
  # by. Given after the map of the source tree, so GCC (last match wins) and clang
  # (longest prefix wins) both pick this one for headers found here.
  add_compile_options(-fmacro-prefix-map=${root}/=src/)
  set(brindlow_include_root_${layer} ${root} PARENT_SCOPE)
endfunction()

brindlow_include_root(core core)
brindlow_include_root(platform platform)
brindlow_include_root(app core platform app)
brindlow_include_root(cli core platform app cli)

# brindlow_layer(NAME dir) makes a static library of every .cpp below dir, compiled
# against the include root of its layer (the folder's name: core, platform, app, cli).
# New files are picked up at the next build without editing any CMakeLists.
function(brindlow_layer name dir)
  get_filename_component(layer ${dir} NAME)
  set(root ${brindlow_include_root_${layer}})
  if(NOT root)
    message(FATAL_ERROR "${dir}: no include root for layer '${layer}' (cmake/Layer.cmake)")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PRIVATE brindlow_warnings)
    brindlow_precompile(${name})
    set(${name}_KIND PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    set(${name}_KIND INTERFACE PARENT_SCOPE)
  endif()
endfunction()
