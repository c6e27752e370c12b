# The page as build steps: building it (ui/ -> ui/dist) and embedding its built
# files in a C++ table.
#
#   korvane_embedded_page(<page target> <ui folder> <output .cpp>)
#
# The page is built only when its sources, lock file or build configuration
# changed; its folders are listed too, so an added or removed file counts as a
# change. The build's digest file is rewritten only when the built files
# differ, and the table is written only when its text differs, so an
# unchanged page is neither embedded again nor compiled and linked again.
# <page target> builds the page alone.

find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVANE_EMBED_DEPS REQUIRED IMPORTED_TARGET libbrotlienc glib-2.0)
add_executable(korvane_embed_ui ${CMAKE_CURRENT_LIST_DIR}/embed_ui.cpp)
target_link_libraries(korvane_embed_ui PRIVATE PkgConfig::KORVANE_EMBED_DEPS)
set(KORVANE_BUILD_PAGE ${CMAKE_CURRENT_LIST_DIR}/../../../scripts/build-page.sh)
cmake_path(NORMAL_PATH KORVANE_BUILD_PAGE)

function(korvane_embedded_page target ui_dir output)
  cmake_path(GET ui_dir FILENAME name)
  set(digest ${CMAKE_CURRENT_BINARY_DIR}/${target}.sha256)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES true ${ui_dir}/src/*)
  add_custom_command(
    OUTPUT ${digest} ${ui_dir}/dist/index.html
    COMMAND ${KORVANE_BUILD_PAGE} ${ui_dir} ${digest}
    DEPENDS ${KORVANE_BUILD_PAGE} ${ui_dir}/src ${sources} ${ui_dir}/index.html ${ui_dir}/package.json
            ${ui_dir}/package-lock.json ${ui_dir}/vite.config.ts ${ui_dir}/tsconfig.json
    COMMENT "Building the page (${name}/)"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(${target} DEPENDS ${digest})
  add_custom_command(
    OUTPUT ${output}
    COMMAND korvane_embed_ui ${ui_dir}/dist ${output}
    DEPENDS korvane_embed_ui ${digest}
    COMMENT "Embedding the page build (${name}/dist)"
    VERBATIM)
endfunction()
