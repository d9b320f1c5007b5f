# zerlin_message_table(TARGET MC_FILE): compiles a message table (.mc, UTF-8) into
# TARGET's resources with MinGW's windmc, which sits beside windres.
function(zerlin_message_table target mc_file)
  get_filename_component(_mc "${mc_file}" ABSOLUTE)
  get_filename_component(_name "${_mc}" NAME_WE)
  get_filename_component(_rc_dir "${CMAKE_RC_COMPILER}" DIRECTORY)
  get_filename_component(_rc_name "${CMAKE_RC_COMPILER}" NAME_WE)
  set(_mc_names windmc)
  if(_rc_name MATCHES "windres")
    string(REPLACE "windres" "windmc" _mc_name "${_rc_name}")
    list(PREPEND _mc_names "${_mc_name}")
  endif()
  find_program(ZERLIN_WINDMC NAMES ${_mc_names} HINTS "${_rc_dir}")
  if(NOT ZERLIN_WINDMC)
    message(WARNING "windmc not found: ${target} gets no message table, and the event viewer shows "
                    "its events without their text")
    return()
  endif()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${_name}_mc")
  # windmc writes one .bin per language that the .rc names; the .rc is the output that counts.
  add_custom_command(
    OUTPUT "${_out}/${_name}.rc"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_out}"
    COMMAND "${ZERLIN_WINDMC}" -U -C 65001 -h "${_out}" -r "${_out}" "${_mc}"
    DEPENDS "${_mc}"
    COMMENT "Compiling the message table ${mc_file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}/${_name}.rc")
endfunction()
