# Makes the demo's update package from the program folder: the client, its updater and cache cleaner, its
# libraries and skin, as they are built now, and a file only the new version has.
#   cmake -DPROGRAM_FOLDER=build/bin -DSTAGE=folder -DOUTPUT=ZorvUpdate-demo.zip -P MakeDemoUpdate.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(GLOB libraries RELATIVE ${PROGRAM_FOLDER} ${PROGRAM_FOLDER}/*.so)
set(entries ${libraries} VeskClient ZorvUpdate VeskClearCache Skin.zip)
if(EXISTS ${PROGRAM_FOLDER}/VeskThirdLogin)
  list(APPEND entries VeskThirdLogin)
endif()
# Each keeps its mode, which the updater gives the installed file.
foreach(entry ${entries})
  file(COPY ${PROGRAM_FOLDER}/${entry} DESTINATION ${STAGE})
endforeach()
file(WRITE ${STAGE}/ReleaseNotes/1.0.1.txt "Tolvane 1.0.1: the demo's newer version.\n")
list(APPEND entries ReleaseNotes/1.0.1.txt)
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUTPUT} --format=zip -- ${entries}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the demo's update package could not be made")
endif()
