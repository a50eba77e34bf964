# cmake -DZELHOST=… -DPLUGIN=… -DKIT=conformance/ -DOUT=FILE [-DEMULATOR=…] -P Generate.cmake
# The kit's session run by zelhost on the simulator in process, its events written to OUT with
# the images' time stamps masked.
# With -DCHECK=FILE: OUT is generated, then compared with FILE; a difference fails, named.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")  # "qemu-mipsel|-L|ROOT"

execute_process(
  COMMAND ${EMULATOR} ${ZELHOST} --config ${KIT}/zelhost.json --plugin ${PLUGIN}
          --simulate ${KIT}/session.json --mask-time --events ${OUT}
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zelhost did not run the session (${status}):\n${errors}")
endif()
if(NOT CHECK)
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CHECK} ${OUT} RESULT_VARIABLE same)
if(same EQUAL 0)
  message(STATUS "${CHECK} is the plugin's outcome of the session")
  return()
endif()
execute_process(COMMAND ${EMULATOR} ${ZELHOST} --conform ${CHECK} --observed ${OUT}
                OUTPUT_VARIABLE differences ERROR_VARIABLE differences)
message(FATAL_ERROR
  "${CHECK} is not what the plugin does in the session now:\n${differences}\n"
  "If the change is meant, regenerate it and commit it:\n"
  "  cmake --build --preset default --target conformance-expected")
