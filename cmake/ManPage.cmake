# One manual page from its scdoc source, run as `cmake -P` by the build:
#   -DSOURCE=page.scd -DOUTPUT=page.1 -DVERSION=x.y -DDATE_EPOCH=seconds -DSCDOC=... -DPERL=... -DGZIP=... -DCJK_ROFF=...
# writes OUTPUT (groff) and OUTPUT.gz (compressed as Debian installs manual pages).
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
file(WRITE ${OUTPUT}.scd "${text}")
# The page is dated by the release, not by the build, so that builds agree.
set(ENV{SOURCE_DATE_EPOCH} ${DATE_EPOCH})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}.raw RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
# Chinese text has no spaces where groff could break its lines.
execute_process(COMMAND ${PERL} ${CJK_ROFF} INPUT_FILE ${OUTPUT}.raw OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cjk-roff failed on ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9n INPUT_FILE ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
