# One gdb session through scripts/debug.sh on the images of a build tree, as
# a user runs it without a terminal: a breakpoint in the phase's function, a
# backtrace, the line at the pc, then kill. Requires the frames of the
# backtrace with their source files and lines, and gdb without protocol
# errors.
#
#   cmake -DCASE=dxe|pei|notification -DSCRIPT=<debug.sh> -DBUILD_DIR=<build tree> -P debug_session.cmake
cmake_minimum_required(VERSION 3.25)
foreach(v CASE SCRIPT BUILD_DIR)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "debug_session.cmake: ${v} is not set")
  endif()
endforeach()

set(PHASE dxe)
if(CASE STREQUAL "dxe")
  # ReadPadInput as the Setup label's notification reads the riser code.
  set(function ReadPadInput)
  set(expected
      "#0 +ReadPadInput \\([^)]*\\) at dxe/pad/pad_access\\.cpp:[0-9]+"
      "#1 +0x[0-9a-f]+ in ReadRiserCode \\(\\) at dxe/fixup/riser_code\\.cpp:[0-9]+"
      "#2 +0x[0-9a-f]+ in OnSetupStringReady \\([^)]*\\) at dxe/fixup/setup_label\\.cpp:[0-9]+"
      "Line [0-9]+ of \"dxe/pad/pad_access\\.cpp\" starts at address")
elseif(CASE STREQUAL "notification")
  # A notification the emulator signals is ordinary guest code: the
  # breakpoint holds there, after the entry point has run.
  set(function OnFixupTrigger)
  set(expected
      "#0 +OnFixupTrigger \\([^)]*\\) at dxe/fixup/slot_records\\.cpp:[0-9]+"
      "Line [0-9]+ of \"dxe/fixup/slot_records\\.cpp\" starts at address")
else()
  set(PHASE pei)
  set(function ProgramLaneRegisters)
  set(expected
      "#0 +ProgramLaneRegisters \\(\\) at pei/lane_registers\\.cpp:[0-9]+"
      "#1 +0x[0-9a-f]+ in BoardPeiEntry \\([^)]*\\) at pei/entry\\.cpp:[0-9]+"
      "Line [0-9]+ of \"pei/lane_registers\\.cpp\" starts at address")
endif()
list(APPEND expected "Breakpoint 1, ${function} " "\\[Inferior 1 \\(Remote target\\) killed\\]")

set(ENV{BOARDFW_BUILD_DIR} ${BUILD_DIR})
execute_process(
  COMMAND ${SCRIPT} ${PHASE} -- -nx -batch -ex "break ${function}" -ex continue -ex bt -ex "info line *$pc" -ex kill
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
set(all "${out}\n${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "debug.sh ${PHASE} exited with ${rc}:\n${all}")
endif()
foreach(re IN LISTS expected)
  if(NOT all MATCHES "${re}")
    message(FATAL_ERROR "debug.sh ${PHASE}: no match for '${re}' in:\n${all}")
  endif()
endforeach()
# What gdb says when the stub answers wrongly or not at all.
foreach(re "Remote replied unexpectedly" "Ignoring packet error" "Remote connection closed" "Protocol error"
           "Invalid remote reply" "Timed out" "Truncated register" "Remote 'g' packet reply is too long")
  if(all MATCHES "${re}")
    message(FATAL_ERROR "debug.sh ${PHASE}: gdb reports '${re}':\n${all}")
  endif()
endforeach()
message(STATUS "debug.sh ${PHASE}: stopped in ${function} with the expected backtrace")
