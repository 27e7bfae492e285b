# Run at build time (cmake -P) whenever a file of resources/ changes:
#   - writes the SHA-256 digest of every file of resources/ into a header, so the program
#     accepts exactly the files it was built with;
#   - copies resources/ as a `Resources` folder into each of DESTINATIONS, where the
#     program looks for it beside its executable ("brand" becomes "Resources/Brand").
# Inputs: SOURCE (resources folder), HEADER (output path), DESTINATIONS (|-separated).
string(REPLACE "|" ";" DESTINATIONS "${DESTINATIONS}")
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*)
list(SORT files)

set(body "")
foreach(file ${files})
  file(SHA256 ${SOURCE}/${file} digest)
  # "observation-binding.js" -> observationBindingJs, "brand/lotmark-logo.png" -> brandLotmarkLogoPng
  string(REGEX REPLACE "[^A-Za-z0-9]+" ";" parts "${file}")
  set(name "")
  foreach(part ${parts})
    if(name STREQUAL "")
      set(name "${part}")
    else()
      string(SUBSTRING "${part}" 0 1 first)
      string(SUBSTRING "${part}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      set(name "${name}${first}${rest}")
    endif()
  endforeach()
  string(APPEND body "    static constexpr std::string_view ${name} = \"${digest}\";  // ${file}\n")
endforeach()

set(text "#pragma once\n\n// Generated from resources/ at build time; do not edit.\n#include <string_view>\n\nnamespace lotmark {\n\n// SHA-256 of each shipped resource file, 64 lower-case hex characters.\nstruct ResourceDigests {\n${body}};\n\n}  // namespace lotmark\n")
if(EXISTS ${HEADER})
  file(READ ${HEADER} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${HEADER} "${text}")
endif()

foreach(destination ${DESTINATIONS})
  file(REMOVE_RECURSE ${destination}/Resources)
  foreach(file ${files})
    set(target "${file}")
    if(target MATCHES "^brand/")
      string(REGEX REPLACE "^brand/" "Brand/" target "${target}")
    endif()
    get_filename_component(folder ${destination}/Resources/${target} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${SOURCE}/${file} ${destination}/Resources/${target})
  endforeach()
endforeach()
