# Builds the Debian package from this build, checks it as Debian would (lintian, the desktop
# entry, the AppStream metadata), unpacks it into a scratch root and starts the programs
# installed there from another folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/root ${WORK}/elsewhere)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run(cpack -B ${WORK}/deb WORKING_DIRECTORY ${BUILD})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${out}\n${err}")
endif()
file(GLOB deb ${WORK}/deb/velmora_*.deb)
list(LENGTH deb found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "no package made: ${deb}")
endif()

# No lintian error (warnings are listed in the README with the reason each is kept).
run(lintian --fail-on error ${deb})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian:\n${out}\n${err}")
endif()
run(dpkg-deb -f ${deb} Depends)
foreach(needed libqt6widgets6 libicu qt6-qpa-plugins)
  string(FIND "${out}" "${needed}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the package does not depend on ${needed}: ${out}")
  endif()
endforeach()

run(dpkg-deb -x ${deb} ${WORK}/root)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x failed: ${err}")
endif()
set(root ${WORK}/root)
foreach(f usr/lib/velmora/velmora usr/lib/velmora/dbftool usr/lib/velmora/velmora-import usr/lib/velmora/GET.DBF
          usr/lib/velmora/velmora.hlp usr/share/applications/org.velmora.Velmora.desktop
          usr/share/metainfo/org.velmora.Velmora.metainfo.xml
          usr/share/icons/hicolor/scalable/apps/org.velmora.Velmora.svg
          usr/share/icons/hicolor/48x48/apps/org.velmora.Velmora.png
          usr/share/icons/hicolor/256x256/apps/org.velmora.Velmora.png
          usr/share/man/man1/velmora.1.gz usr/share/man/fr/man1/velmora.1.gz usr/share/man/man1/dbftool.1.gz
          usr/share/man/man1/velmora-import.1.gz usr/share/bash-completion/completions/dbftool
          usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz)
  if(NOT EXISTS ${root}/${f})
    message(FATAL_ERROR "the package lacks ${f}")
  endif()
endforeach()
foreach(command velmora dbftool velmora-import)
  if(NOT IS_SYMLINK ${root}/usr/bin/${command})
    message(FATAL_ERROR "no link usr/bin/${command}")
  endif()
endforeach()

run(desktop-file-validate ${root}/usr/share/applications/org.velmora.Velmora.desktop)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate:\n${out}${err}")
endif()
run(appstreamcli validate --no-net ${root}/usr/share/metainfo/org.velmora.Velmora.metainfo.xml)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate:\n${out}${err}")
endif()

# The installed programs, started from another folder: they find their own files.
set(env ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 HOME=${WORK}/elsewhere)
foreach(command velmora dbftool velmora-import)
  run(${env} ${root}/usr/bin/${command} --version WORKING_DIRECTORY ${WORK}/elsewhere)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${command} [0-9]")
    message(FATAL_ERROR "${command} --version: ${rc} ${out}${err}")
  endif()
endforeach()
run(${env} ${root}/usr/bin/dbftool info ${root}/usr/lib/velmora/GET.DBF WORKING_DIRECTORY ${WORK}/elsewhere)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Records: [1-9]")
  message(FATAL_ERROR "dbftool info on the installed table: ${out}${err}")
endif()
run(timeout 5 ${env} ${root}/usr/bin/velmora WORKING_DIRECTORY ${WORK}/elsewhere)
if(NOT rc EQUAL 124)
  message(FATAL_ERROR "the installed program did not come up (status ${rc}):\n${out}${err}")
endif()
# A table imported by velmora-import into a folder of the user's.
run(${env} ${root}/usr/bin/velmora-import ${SOURCE}/tests/import/bdpm-sample/2022 --to ${WORK}/elsewhere
    WORKING_DIRECTORY ${WORK}/elsewhere)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/elsewhere/GET.DBF)
  message(FATAL_ERROR "velmora-import from the package: ${rc}\n${out}${err}")
endif()
