# vx_rom_crc32_digits(<value> <out-var> <error-var>): the hexadecimal digits of a VX_ROM_CRC32
# setting (1-8 digits, 0x in front allowed; empty means 0) in <out-var>, or the one-line
# reason it is refused in <error-var> (empty when accepted).
function(vx_rom_crc32_digits value outvar errvar)
  set(digits "${value}")
  if(value MATCHES "^0[xX](.*)$")
    set(digits "${CMAKE_MATCH_1}")
  endif()
  string(LENGTH "${digits}" count)
  set(err "")
  if(value STREQUAL "")
    set(digits 0)
  elseif(NOT digits MATCHES "^[0-9A-Fa-f]+$" OR count GREATER 8)
    set(err "VX_ROM_CRC32=${value} is not 1-8 hexadecimal digits (0x in front allowed)")
    set(digits "")
  endif()
  set(${outvar} "${digits}" PARENT_SCOPE)
  set(${errvar} "${err}" PARENT_SCOPE)
endfunction()
