# The library's windows: the tree manager with its information pane, the
# category, new-video and copy dialogs.
set(LIBRARY_UI_SOURCES library.qrc)
foreach(unit libraryForms treeManager newCategoryForm progressForm newVideoForm)
  list(APPEND LIBRARY_UI_SOURCES ${unit}.cpp ${unit}.h)
endforeach()
add_library(velmora_library_ui STATIC ${LIBRARY_UI_SOURCES})
set_target_properties(velmora_library_ui PROPERTIES AUTORCC ON)
target_include_directories(velmora_library_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_library_ui PUBLIC velmora_library_core controls Qt6::Widgets)
