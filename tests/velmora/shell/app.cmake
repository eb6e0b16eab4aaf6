# velmora's main window and controller, driven as a user drives them.
velmora_add_test(NAME shell_window_tests SOURCES tst_shellwindow.cpp LIBS velmora_shell TIMEOUT 300)

# The playback commands on videos made with ffmpeg during the run.
velmora_add_test(NAME shell_player_tests SOURCES tst_shellplayer.cpp LIBS velmora_shell TIMEOUT 300)
target_include_directories(shell_player_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/platform/media)

# Screenshots on a real X display under xvfb-run; skipped where it is missing.
add_executable(shell_screenshot_shots tst_shellscreenshot.cpp)
find_library(XCB_LIBRARY xcb REQUIRED)
target_link_libraries(shell_screenshot_shots PRIVATE Qt6::Test velmora_shell ${XCB_LIBRARY})
target_include_directories(shell_screenshot_shots PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/platform/media ${PROJECT_SOURCE_DIR}/tests/common
  ${PROJECT_SOURCE_DIR}/tests/velmora/library)
target_compile_definitions(shell_screenshot_shots PRIVATE
  VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_DIST_DIR="${VELMORA_DIST_DIR}"
  RENDERINGS_DIR="${CMAKE_CURRENT_BINARY_DIR}/renderings")
add_test(NAME shell_screenshot
  COMMAND sh -c "command -v xvfb-run >/dev/null 2>&1 || exit 77; exec xvfb-run -a \"$0\"" $<TARGET_FILE:shell_screenshot_shots>)
set_tests_properties(shell_screenshot PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=xcb;LC_ALL=C.UTF-8")
# The same under a window manager, which frames the window; skipped where
# none is installed.
add_test(NAME shell_screenshot_framed
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/under-window-manager.sh $<TARGET_FILE:shell_screenshot_shots>)
set_tests_properties(shell_screenshot_framed PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=xcb;LC_ALL=C.UTF-8;VELMORA_TEST_WM=1")
set_property(TEST shell_screenshot shell_screenshot_framed APPEND PROPERTY ENVIRONMENT ${VELMORA_SANITIZER_ENVIRONMENT})

# The library commands on a library in a temporary program folder.
velmora_add_test(NAME shell_library_tests SOURCES tst_shelllibrary.cpp LIBS velmora_shell TIMEOUT 300)
target_include_directories(shell_library_tests PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/platform/media)

# The program itself, started as a process on a copy of its folder; the
# driver is preloaded into it to act as its user and to stand in for a file
# system without locks.
add_library(velmora_process_driver MODULE process_driver.cpp)
target_link_libraries(velmora_process_driver PRIVATE Qt6::Widgets ${CMAKE_DL_LIBS})
set_target_properties(velmora_process_driver PROPERTIES AUTOMOC OFF)
velmora_add_test(NAME shell_process_tests
  SOURCES tst_shellprocess.cpp
    ${PROJECT_SOURCE_DIR}/tests/decoder/testvideos.cpp ${PROJECT_SOURCE_DIR}/tests/decoder/testvideos.h
  LIBS Qt6::Core TIMEOUT 900)
target_include_directories(shell_process_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/decoder)
target_compile_definitions(shell_process_tests PRIVATE PROCESS_DRIVER="$<TARGET_FILE:velmora_process_driver>")
add_dependencies(shell_process_tests velmora velmora_process_driver)

# The modal windows under a window manager; skipped where none is installed.
add_executable(shell_framed_dialogs tst_shellframeddialogs.cpp)
target_link_libraries(shell_framed_dialogs PRIVATE Qt6::Test velmora_shell ${XCB_LIBRARY})
target_include_directories(shell_framed_dialogs PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
add_test(NAME shell_framed_dialogs
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/under-window-manager.sh $<TARGET_FILE:shell_framed_dialogs>)
set_tests_properties(shell_framed_dialogs PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=xcb;LC_ALL=C.UTF-8")
set_property(TEST shell_framed_dialogs APPEND PROPERTY ENVIRONMENT ${VELMORA_SANITIZER_ENVIRONMENT})
