# velmora's main window, its controller and its smaller windows, with the
# compiled-in pictures; then the program itself.
add_library(velmora_shell STATIC
  mainForm.cpp mainForm.h
  splashForm.cpp splashForm.h
  uiManager.cpp uiManager.h
  firstForm.cpp firstForm.h
  aboutForm.cpp aboutForm.h
  shell.qrc)
set_target_properties(velmora_shell PROPERTIES AUTORCC ON)
target_include_directories(velmora_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_shell PUBLIC
  velmora_shell_forms velmora_library_ui velmora_server velmora_player velmora_library_core controls Qt6::Widgets)

add_executable(velmora main.cpp)
target_link_libraries(velmora PRIVATE velmora_shell)
velmora_program(velmora)
