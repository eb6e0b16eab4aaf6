# velmora's main window, its controller and its smaller windows, with the
# compiled-in pictures; then the program itself.
# The local socket that a later start asks to show the window.
find_package(Qt6 REQUIRED COMPONENTS Network)

add_library(velmora_shell STATIC
  mainForm.cpp mainForm.h
  splashForm.cpp splashForm.h
  uiManager.cpp uiManager.h
  firstForm.cpp firstForm.h
  aboutForm.cpp aboutForm.h
  appLifetime.cpp appLifetime.h
  shell.qrc)
set_target_properties(velmora_shell PROPERTIES AUTORCC ON)
target_include_directories(velmora_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velmora_shell PUBLIC
  velmora_shell_forms velmora_library_ui velmora_server velmora_player velmora_library_core controls platform_process Qt6::Widgets Qt6::Network)

add_executable(velmora main.cpp)
target_link_libraries(velmora PRIVATE velmora_shell)
velmora_program(velmora)
