# Without a display the program cannot run: it says so on standard error and
# exits with status 101, showing nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${PROGRAM}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 101)
  message(FATAL_ERROR "exit status ${status}, wanted 101; stderr: ${err}")
endif()
if(NOT err MATCHES "error while running the application")
  message(FATAL_ERROR "unexpected message: ${err}")
endif()
