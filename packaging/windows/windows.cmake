# The Windows program's folder and its installer (cross-built on Debian, see scripts/windows).
# Installing lays out zanbo.exe with only the DLLs, plugins and QML modules it uses; CPack's NSIS
# generator packs that folder into a per-user installer with Chinese pages.
find_program(ZANBO_OBJDUMP NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump x86_64-w64-mingw32-objdump REQUIRED)
find_program(ZANBO_STRIP NAMES x86_64-w64-mingw32-strip REQUIRED)
find_program(ZANBO_IMPORT_SCANNER qmlimportscanner
  PATHS ${QT_HOST_PATH}/lib/qt6/libexec ${QT_HOST_PATH}/libexec /usr/lib/qt6/libexec NO_DEFAULT_PATH REQUIRED)
set(ZANBO_TRANSLATIONS ${QT_HOST_PATH}/share/qt6/translations CACHE PATH "Qt's translations (platform-independent files)")
# The compiler's runtime DLLs (libstdc++, libgcc, winpthread).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_dir "${stdcxx}" DIRECTORY)
get_filename_component(pthread_dir "${winpthread}" DIRECTORY)
get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)

install(CODE "
  set(ZANBO_DEST \"\${CMAKE_INSTALL_PREFIX}\")
  set(ZANBO_QT_PREFIX \"${qt_prefix}\")
  set(ZANBO_QML_SOURCE \"${PROJECT_SOURCE_DIR}/src\")
  set(ZANBO_OBJDUMP \"${ZANBO_OBJDUMP}\")
  set(ZANBO_STRIP \"${ZANBO_STRIP}\")
  set(ZANBO_IMPORT_SCANNER \"${ZANBO_IMPORT_SCANNER}\")
  set(ZANBO_DLL_DIRS \"${gcc_dir};${pthread_dir};/usr/x86_64-w64-mingw32/lib\")
  set(ZANBO_TRANSLATIONS \"${ZANBO_TRANSLATIONS}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/deploy.cmake\")
")

set(CPACK_GENERATOR NSIS)
# Our own installer script: per user, Chinese pages (windows/NSIS.template.in).
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Zanbo)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Zanbo)
set(CPACK_PACKAGE_FILE_NAME zanbo-${PROJECT_VERSION}-setup)
set(CPACK_NSIS_UNINSTALL_NAME uninstall)
set(CPACK_ZANBO_START_MENU_NAME "赞波电子木鱼")
set(CPACK_ZANBO_ICO ${PROJECT_SOURCE_DIR}/assets/desktop/zanbo.ico)
set(CPACK_ZANBO_BITMAP ${PROJECT_SOURCE_DIR}/assets/desktop/installer.bmp)
