# Lays out, beside the installed zanbo.exe, only what it loads: the DLLs it and its plugins
# import (read from their import tables), the Qt plugins it needs, the QML modules its pages
# import (as the host's qmlimportscanner finds them), Qt's Chinese texts and a qt.conf. Run at
# install time (cmake --install), with these set:
#   ZANBO_DEST        the folder that holds zanbo.exe
#   ZANBO_QT_PREFIX   the Windows Qt (the toolchain's sysroot)
#   ZANBO_QML_SOURCE  the program's QML folder
#   ZANBO_OBJDUMP, ZANBO_STRIP, ZANBO_IMPORT_SCANNER   host tools
#   ZANBO_DLL_DIRS    folders with the compiler's runtime DLLs
#   ZANBO_TRANSLATIONS  the host's Qt translations folder

# The install script runs with old policies; this file needs IN_LIST and friends.
cmake_policy(VERSION 3.25)

set(dest "${ZANBO_DEST}")
set(qt "${ZANBO_QT_PREFIX}")
set(dll_dirs "${qt}/bin" ${ZANBO_DLL_DIRS})

# The plugins Qt loads at run time: the window system, JPEG (the sponsor page's picture), and
# the TLS backend for https sounds.
set(plugins platforms/qwindows.dll imageformats/qjpeg.dll tls/qschannelbackend.dll)

set(copied "")
set(pending "")

function(copy_file src dst_dir)
  file(MAKE_DIRECTORY "${dst_dir}")
  get_filename_component(name "${src}" NAME)
  file(COPY_FILE "${src}" "${dst_dir}/${name}" ONLY_IF_DIFFERENT)
endfunction()

# Every DLL `binary` imports that one of the search folders holds (system DLLs are left out).
function(queue_imports binary)
  execute_process(COMMAND "${ZANBO_OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "deploy: cannot read the imports of ${binary}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" key)
    if(key IN_LIST copied)
      continue()
    endif()
    foreach(dir IN LISTS dll_dirs)
      if(EXISTS "${dir}/${dll}")
        list(APPEND copied "${key}")
        list(APPEND pending "${dir}/${dll}")
        break()
      endif()
    endforeach()
  endforeach()
  set(copied "${copied}" PARENT_SCOPE)
  set(pending "${pending}" PARENT_SCOPE)
endfunction()

queue_imports("${dest}/zanbo.exe")
foreach(plugin IN LISTS plugins)
  get_filename_component(sub "${plugin}" DIRECTORY)
  if(NOT EXISTS "${qt}/plugins/${plugin}")
    message(FATAL_ERROR "deploy: ${qt}/plugins/${plugin} is missing")
  endif()
  copy_file("${qt}/plugins/${plugin}" "${dest}/plugins/${sub}")
  queue_imports("${qt}/plugins/${plugin}")
endforeach()

# The QML modules the pages import, and those these import in turn.
execute_process(
  COMMAND "${ZANBO_IMPORT_SCANNER}" -rootPath "${ZANBO_QML_SOURCE}" -importPath "${qt}/qml"
  OUTPUT_VARIABLE scan RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "deploy: qmlimportscanner failed")
endif()
string(JSON count LENGTH "${scan}")
math(EXPR last "${count} - 1")
set(modules "")
foreach(i RANGE ${last})
  string(JSON path ERROR_VARIABLE no_path GET "${scan}" ${i} path)
  if(no_path OR NOT path OR NOT IS_DIRECTORY "${path}")
    continue() # the program's own module, built into the executable
  endif()
  file(RELATIVE_PATH rel "${qt}/qml" "${path}")
  if(rel MATCHES "^\\.\\.")
    continue()
  endif()
  list(APPEND modules "${rel}")
endforeach()
list(REMOVE_DUPLICATES modules)
foreach(rel IN LISTS modules)
  # A module is its qmldir and its plugin; its QML files are compiled into the plugin. Folders
  # below it are other modules, taken only when imported.
  file(GLOB files LIST_DIRECTORIES false "${qt}/qml/${rel}/qmldir" "${qt}/qml/${rel}/*.dll")
  foreach(f IN LISTS files)
    copy_file("${f}" "${dest}/qml/${rel}")
    if(f MATCHES "\\.dll$")
      queue_imports("${f}")
    endif()
  endforeach()
endforeach()

# The DLLs, and what they import in turn.
while(pending)
  list(POP_FRONT pending dll)
  copy_file("${dll}" "${dest}")
  get_filename_component(name "${dll}" NAME)
  queue_imports("${dest}/${name}")
endwhile()

# Qt's Chinese texts for its own dialogs.
foreach(name qtbase_zh_CN.qm qtdeclarative_zh_CN.qm)
  if(EXISTS "${ZANBO_TRANSLATIONS}/${name}")
    copy_file("${ZANBO_TRANSLATIONS}/${name}" "${dest}/translations")
  endif()
endforeach()

file(WRITE "${dest}/qt.conf" "[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\nTranslations = translations\n")

# No symbols in what users download.
file(GLOB_RECURSE binaries "${dest}/*.dll" "${dest}/*.exe")
foreach(b IN LISTS binaries)
  execute_process(COMMAND "${ZANBO_STRIP}" --strip-unneeded "${b}")
endforeach()
message(STATUS "deploy: ${dest} holds zanbo.exe, its DLLs, ${plugins} and the QML modules ${modules}")
