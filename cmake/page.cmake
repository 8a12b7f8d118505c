# The page: ui/ is built with npm into ui/dist, tools/asset_gen turns ui/dist into the asset table
# (a generated source that embeds the compressed files), and the table is compiled into the
# module nuvrek_assets_embedded. The page build and the generator run again whenever a file under
# ui/ changes (node_modules and dist aside).
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/asset_gen ${PROJECT_BINARY_DIR}/tools/asset_gen)

set(NUVREK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${NUVREK_GENERATED_DIR})

# nuvrek_asset_table(OUT_VAR FUNCTION DIR): the source of nuvrek::FUNCTION(), the table of the
# files below DIR, for a fixture folder that needs no page build. Call it in the directory of the
# target that compiles the source.
function(nuvrek_asset_table out_var function dir)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dir}/*)
  set(cpp ${NUVREK_GENERATED_DIR}/${function}.cpp)
  set(blob ${NUVREK_GENERATED_DIR}/${function}.bin)
  add_custom_command(
    OUTPUT ${cpp} ${blob}
    COMMAND asset_gen ${dir} ${cpp} ${blob} ${function}
    DEPENDS asset_gen ${inputs}
    COMMENT "Generating the asset table ${function}"
    VERBATIM)
  set_source_files_properties(${cpp} PROPERTIES OBJECT_DEPENDS ${blob})
  set(${out_var} ${cpp} PARENT_SCOPE)
endfunction()

# The application icons, in an icon theme beside the program: {build}/share/icons for the launcher
# in {build}/launcher, and the same place below the install prefix.
foreach(pair 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 size)
  list(GET pair 1 file)
  configure_file(${PROJECT_SOURCE_DIR}/icons/${file}
    ${PROJECT_BINARY_DIR}/share/icons/hicolor/${size}/apps/com.nuvrek.launcher.png COPYONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION share/icons/hicolor/${size}/apps
    RENAME com.nuvrek.launcher.png)
endforeach()

set(NUVREK_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(NOT EXISTS ${NUVREK_UI_DIR}/package.json)
  message(WARNING "ui/package.json is missing: the page and its asset table are not built")
  return()
endif()
# The project's own Node (scripts/bootstrap installs one in .tools/node when the system's is too
# old for the page's tools) comes first.
find_program(NUVREK_NODE node HINTS ${PROJECT_SOURCE_DIR}/.tools/node/bin REQUIRED)
find_program(NUVREK_NPM npm REQUIRED)
get_filename_component(NUVREK_NODE_BIN ${NUVREK_NODE} DIRECTORY)
find_program(NUVREK_FLOCK flock REQUIRED)

# Every file under ui/ except node_modules and dist (both written by the build).
file(GLOB ui_top LIST_DIRECTORIES true CONFIGURE_DEPENDS ${NUVREK_UI_DIR}/*)
set(ui_inputs)
foreach(entry IN LISTS ui_top)
  get_filename_component(name ${entry} NAME)
  if(name STREQUAL "node_modules" OR name STREQUAL "dist")
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    file(GLOB_RECURSE below CONFIGURE_DEPENDS ${entry}/*)
    list(APPEND ui_inputs ${below})
  else()
    list(APPEND ui_inputs ${entry})
  endif()
endforeach()

set(embedded_cpp ${NUVREK_GENERATED_DIR}/embedded_asset_table.cpp)
set(embedded_blob ${NUVREK_GENERATED_DIR}/embedded_asset_table.bin)
add_custom_command(
  OUTPUT ${embedded_cpp} ${embedded_blob}
  COMMAND ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${NUVREK_NODE_BIN} NPM=${NUVREK_NPM}
          sh ${CMAKE_CURRENT_LIST_DIR}/build-page.sh ${NUVREK_UI_DIR} $<TARGET_FILE:asset_gen>
          ${embedded_cpp} ${embedded_blob} embedded_asset_table
  DEPENDS asset_gen ${ui_inputs} ${CMAKE_CURRENT_LIST_DIR}/build-page.sh
  COMMENT "Building the page (npm run build in ui/) and its asset table"
  VERBATIM)
set_source_files_properties(${embedded_cpp} PROPERTIES OBJECT_DEPENDS ${embedded_blob})
nuvrek_module(assets_embedded SOURCES ${embedded_cpp})
target_link_libraries(nuvrek_app PUBLIC nuvrek_assets_embedded)
