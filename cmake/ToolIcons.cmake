# The board's icons: Breeze icons (LGPL-3+, from the distribution's breeze-icon-theme) copied
# into data/assets/icons under the names the tool bar asks for. Breeze draws in the colour
# scheme's text colour through currentColor; the copies carry that colour, so they read the same
# without a KDE colour scheme.
set(chalkor_breeze_dir /usr/share/icons/breeze)
set(chalkor_icons
    "undo actions/22/edit-undo" "redo actions/22/edit-redo"
    "hand actions/22/transform-browse" "select actions/22/edit-select"
    "ink actions/22/draw-freehand" "highlight actions/22/draw-highlight"
    "eraser actions/22/draw-eraser" "rectangle actions/22/draw-rectangle"
    "ellipse actions/22/draw-ellipse" "line actions/22/draw-line" "arrow actions/22/draw-arrow"
    "curve actions/22/draw-bezier-curves" "polyline actions/22/draw-polyline"
    "polygon actions/22/draw-polygon" "cloudPolygon actions/22/draw-polygon-star"
    "constructionSegment actions/22/draw-connector" "constructionCircle actions/22/draw-circle"
    "constructionAngle actions/22/snap-angle" "measureDistance actions/22/measure"
    "measurePerimeter actions/22/draw-path" "measureArea actions/22/draw-rectangle-rounded"
    "measureVolume actions/22/draw-cuboid" "measureSlope actions/22/draw-triangle3"
    "measureAngle actions/22/snap-angle" "measureArc actions/22/draw-halfcircle1"
    "measureCustom actions/22/tool-measure" "calibrate actions/22/tool-measure"
    "freeText actions/22/draw-text" "callout actions/22/draw-text" "note actions/22/note"
    "stamp actions/22/tag" "count actions/22/checkmark" "image actions/22/insert-image"
    "signature actions/22/document-sign" "signatureBox actions/22/document-edit-sign"
    "content actions/22/edit-select-text" "contentDelete actions/22/edit-clear"
    "form actions/22/view-form" "link actions/22/insert-link"
    "redact actions/22/edit-delete-remove" "snapshot devices/22/camera-photo"
    "group-draw actions/22/draw-freehand" "group-shapes actions/22/shapes"
    "group-construction actions/22/draw-triangle" "group-measure actions/22/measure"
    "more-tools actions/22/overflow-menu" "more-colors actions/22/fill-color"
    "pick-color actions/22/color-picker" "style actions/22/configure"
    "finger actions/22/transform-browse" "ink-confirm actions/22/dialog-ok-apply"
    "ink-discard actions/22/edit-delete" "zoom-in actions/22/zoom-in"
    "zoom-out actions/22/zoom-out" "zoom-fit-width actions/22/zoom-fit-width"
    "zoom-fit-page actions/22/zoom-fit-page" "recenter actions/22/zoom-fit-selection"
    "presentation actions/22/view-presentation" "settings actions/22/settings-configure"
    "save actions/22/document-save" "save-as actions/22/document-save-as"
    "home actions/22/go-home" "open actions/22/document-open" "more actions/22/overflow-menu"
    "insert-pdf actions/22/document-import" "template-page actions/22/document-new-from-template"
    "duplicate-page actions/22/edit-copy" "rotate-right actions/22/object-rotate-right"
    "rotate-left actions/22/object-rotate-left" "delete-page actions/22/edit-delete"
    "page-up actions/22/go-up" "page-down actions/22/go-down" "new-document actions/22/list-add"
    "close actions/22/window-close" "shortcuts actions/22/configure-shortcuts"
    "panel-pages actions/22/view-pages-overview" "panel-annotations actions/22/view-list-details"
    "panel-move actions/22/transform-move-horizontal"
    "panel-properties actions/22/document-properties")

function(chalkor_copy_icons destination)
  if(NOT EXISTS ${chalkor_breeze_dir}/actions/22/edit-undo.svg)
    message(FATAL_ERROR "The Breeze icons are missing: install breeze-icon-theme "
                        "(scripts/deps.sh installs it)")
  endif()
  file(MAKE_DIRECTORY ${destination})
  foreach(entry IN LISTS chalkor_icons)
    string(REPLACE " " ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 source)
    set(path ${chalkor_breeze_dir}/${source}.svg)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "Breeze icon ${source} is missing")
    endif()
    get_filename_component(real ${path} REALPATH)
    file(READ ${real} svg)
    string(REPLACE "currentColor" "#232629" svg "${svg}")
    file(WRITE ${destination}/${name}.svg.new "${svg}")
    file(COPY_FILE ${destination}/${name}.svg.new ${destination}/${name}.svg ONLY_IF_DIFFERENT)
    file(REMOVE ${destination}/${name}.svg.new)
  endforeach()
  file(COPY_FILE /usr/share/doc/breeze-icon-theme/copyright ${destination}/COPYING.Breeze
       ONLY_IF_DIFFERENT)
endfunction()
