# Run at every build (cmake -DSOURCE=... -DOUT=... -P tools/GitDescribe.cmake): writes OUT, a
# header defining TOOLS_GIT_DESCRIBE as `git describe` of SOURCE says now, for the tools'
# --version (tools/Version.h). OUT is rewritten only when that changes, so a build with nothing
# new rebuilds nothing; outside a git checkout the header defines nothing.
execute_process(COMMAND git describe --always --dirty WORKING_DIRECTORY ${SOURCE}
  OUTPUT_VARIABLE Describe OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE Result)
if(Result EQUAL 0 AND NOT Describe STREQUAL "")
  set(Text "#define TOOLS_GIT_DESCRIBE \"${Describe}\"\n")
else()
  set(Text "// Not built from a git checkout: no commit to name.\n")
endif()
set(Old "")
if(EXISTS ${OUT})
  file(READ ${OUT} Old)
endif()
if(NOT Old STREQUAL Text)
  file(WRITE ${OUT} "${Text}")
endif()
