# Installs the build tree into a private prefix, builds the outside program against it with the
# same compiler and flags, runs it and removes everything again.
#   cmake -DQV_BUILD_DIR=... -DQV_SOURCE=... -DQV_CXX=... -DQV_C=... -DQV_FLAGS=... -P RunOutsideProgram.cmake
set(base "$ENV{TMPDIR}")
if(NOT base)
  set(base /tmp)
endif()
string(RANDOM LENGTH 10 tag)
set(work "${base}/qv-outside-${tag}")
file(MAKE_DIRECTORY "${work}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install "${QV_BUILD_DIR}" --prefix "${work}/prefix")
run(${CMAKE_COMMAND} -S "${QV_SOURCE}" -B "${work}/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_PREFIX_PATH=${work}/prefix" "-DCMAKE_CXX_COMPILER=${QV_CXX}" "-DCMAKE_C_COMPILER=${QV_C}"
    "-DCMAKE_CXX_FLAGS=${QV_FLAGS}")
run(${CMAKE_COMMAND} --build "${work}/build")
run("${work}/build/outside_program" "${work}/archive.vkr")
file(REMOVE_RECURSE "${work}")
