# velmora's main window and controller, driven as a user drives them.
velmora_add_test(NAME shell_window_tests SOURCES tst_shellwindow.cpp LIBS velmora_shell TIMEOUT 300)
target_include_directories(shell_window_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/trevind ${PROJECT_SOURCE_DIR}/tests/platform/http)

# The playback commands on videos made with ffmpeg during the run.
velmora_add_test(NAME shell_player_tests SOURCES tst_shellplayer.cpp LIBS velmora_shell TIMEOUT 300)
target_include_directories(shell_player_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/media)
