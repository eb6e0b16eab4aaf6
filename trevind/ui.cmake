# The converter's windows: main window and controller, file list, dialogs,
# splash and the compiled-in pictures; then the program itself.
add_library(trevind_ui STATIC
  mainForm.cpp mainForm.h
  SplashForm.cpp SplashForm.h
  uihook.cpp uihook.h
  TrevindCommon.cpp TrevindCommon.h
  treeManager.cpp treeManager.h
  fileForm.cpp fileForm.h
  addForm.cpp addForm.h
  ItemForm.cpp ItemForm.h
  shutdownSignals.cpp shutdownSignals.h
  trevind.qrc)
set_target_properties(trevind_ui PROPERTIES AUTORCC ON)
target_include_directories(trevind_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(trevind_ui PUBLIC trevind_core trevind_browse controls Qt6::Widgets)

add_executable(trevind main.cpp)
target_link_libraries(trevind PRIVATE trevind_ui)
velmora_program(trevind)
