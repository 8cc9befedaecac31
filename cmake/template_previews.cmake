# Draws a preview PNG of every template PDF in DIR into DIR/previews/<file>.png through
# `chalkor-cli render` (CLI), SIZE pixels on the long side. Without the GUI build there is no
# renderer and no preview.
if(NOT GUI)
  return()
endif()
set(ENV{QT_QPA_PLATFORM} offscreen)
file(MAKE_DIRECTORY ${DIR}/previews)
file(GLOB templates ${DIR}/*.pdf)
set(scratch ${DIR}/previews/.render)
foreach(pdf IN LISTS templates)
  get_filename_component(name ${pdf} NAME)
  file(REMOVE_RECURSE ${scratch})
  file(MAKE_DIRECTORY ${scratch})
  execute_process(COMMAND ${CLI} render ${pdf} --scale-to ${SIZE} -o ${scratch}/page
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${scratch}/page-1.png)
    message(FATAL_ERROR "Could not render the preview of ${name}")
  endif()
  file(RENAME ${scratch}/page-1.png ${DIR}/previews/${name}.png)
endforeach()
file(REMOVE_RECURSE ${scratch})
