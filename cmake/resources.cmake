# Run at build time (cmake -P) whenever a file of resources/ changes:
#   - writes the SHA-256 digest of every file of resources/ into a header, so the program
#     accepts exactly the files it was built with;
#   - writes the text of every style sheet (styles/*.css) into STYLES, compiled into the
#     program, so a window is styled whether or not a Resources folder is found;
#   - copies resources/ as a `Resources` folder into each of DESTINATIONS, where the
#     program looks for it beside its executable ("brand" becomes "Resources/Brand").
# Inputs: SOURCE (resources folder), HEADER and STYLES (output paths), DESTINATIONS (|-separated).
string(REPLACE "|" ";" DESTINATIONS "${DESTINATIONS}")
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*)
list(SORT files)

# "observation-binding.js" -> observationBindingJs, "brand/lotmark-logo.png" -> brandLotmarkLogoPng
function(identifier path out)
  string(REGEX REPLACE "[^A-Za-z0-9]+" ";" parts "${path}")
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
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Writes `text` to `path` only when it differs, so that nothing including it rebuilds in vain.
function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

set(body "")
set(styles "")
foreach(file ${files})
  file(SHA256 ${SOURCE}/${file} digest)
  identifier("${file}" name)
  string(APPEND body "    static constexpr std::string_view ${name} = \"${digest}\";  // ${file}\n")
  if(file MATCHES "^styles/(.+)\\.css$")
    # "styles/live-exposure-review.css" -> liveExposureReview
    identifier("${CMAKE_MATCH_1}" name)
    file(READ ${SOURCE}/${file} css)
    if(css MATCHES "\\)lotmark_css\"")
      message(FATAL_ERROR "${file} holds the text that ends its literal")
    endif()
    string(APPEND styles "    static constexpr std::string_view ${name} = R\"lotmark_css(${css})lotmark_css\";\n")
  endif()
endforeach()

set(text "#pragma once\n\n// Generated from resources/ at build time; do not edit.\n#include <string_view>\n\nnamespace lotmark {\n\n// SHA-256 of each shipped resource file, 64 lower-case hex characters.\nstruct ResourceDigests {\n${body}};\n\n}  // namespace lotmark\n")
write_if_changed(${HEADER} "${text}")
if(STYLES)
  write_if_changed(${STYLES} "#pragma once\n\n// Generated from resources/styles/ at build time; do not edit.\n#include <string_view>\n\nnamespace lotmark {\n\n// The text of each style sheet.\nstruct ResourceStyles {\n${styles}};\n\n}  // namespace lotmark\n")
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
