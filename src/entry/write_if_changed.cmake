# write_if_changed(FILE CONTENT): writes the file only when its content
# differs, so what includes a generated header is not rebuilt for nothing.
function(write_if_changed file content)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()
