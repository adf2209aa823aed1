# Drives build/bin/brundax-cmd through its line protocol: requests in, one answer
# line per request out, clean exit at the end of input.
set(requests
  [[{"cmd":"no_such_command","args":{}}]]
  [[{"id":7,"cmd":"Read_Tag"}]]
  [[not json]]
  ""
  [[{"args":{},"id":"x"}]]
  [[{"cmd":"read_tag ","args":{"index":1}}]])
set(expected
  [[{"error":"Command no_such_command not found"}]]
  [[{"id":7,"error":"Command Read_Tag not found"}]]
  [[{"error":"invalid request: the line is not JSON"}]]
  [[{"id":"x","error":"invalid request: expected {\"cmd\": NAME, \"args\": {...}}"}]]
  [[{"error":"Command read_tag  not found"}]])
string(JOIN "\n" input ${requests})
file(WRITE ${WORK}/round_trip_in.txt "${input}\n")
execute_process(COMMAND ${RUNNER} INPUT_FILE ${WORK}/round_trip_in.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "brundax-cmd exited with ${status}: ${err}")
endif()
string(JOIN "\n" want ${expected})
if(NOT out STREQUAL "${want}\n")
  message(FATAL_ERROR "unexpected answers:\n${out}\nwanted:\n${want}\n")
endif()
execute_process(COMMAND ${RUNNER} --help OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "usage: brundax-cmd")
  message(FATAL_ERROR "brundax-cmd --help failed")
endif()
