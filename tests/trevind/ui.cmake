# The converter's windows, driven as a user drives them.
velmora_add_test(NAME trevind_window_tests SOURCES tst_trevindwindow.cpp standInEncoder.h LIBS trevind_ui)
target_include_directories(trevind_window_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/process)
velmora_add_test(NAME trevind_dialog_tests SOURCES tst_trevinddialogs.cpp LIBS trevind_ui)

# Screenshots on a real X display under xvfb-run; skipped where it is missing.
add_executable(trevind_screenshot_shots tst_trevindscreenshot.cpp standInEncoder.h)
target_link_libraries(trevind_screenshot_shots PRIVATE Qt6::Test trevind_ui)
target_include_directories(trevind_screenshot_shots PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/platform/process ${PROJECT_SOURCE_DIR}/tests/common)
target_compile_definitions(trevind_screenshot_shots PRIVATE
  VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RENDERINGS_DIR="${CMAKE_CURRENT_BINARY_DIR}/renderings")
add_test(NAME trevind_screenshot
  COMMAND sh -c "command -v xvfb-run >/dev/null 2>&1 || exit 77; exec xvfb-run -a \"$0\"" $<TARGET_FILE:trevind_screenshot_shots>)
set_tests_properties(trevind_screenshot PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=xcb;LC_ALL=C.UTF-8")
set_property(TEST trevind_screenshot APPEND PROPERTY ENVIRONMENT ${VELMORA_SANITIZER_ENVIRONMENT})

# The converter ended by signals, as a separate process.
add_executable(trevind_signal_child trevindSignalChild.cpp)
target_link_libraries(trevind_signal_child PRIVATE trevind_ui)
velmora_add_test(NAME trevind_signal_tests SOURCES tst_trevindsignals.cpp standInEncoder.h LIBS Qt6::Core)
target_include_directories(trevind_signal_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/process)
target_compile_definitions(trevind_signal_tests PRIVATE TREVIND_SIGNAL_CHILD="$<TARGET_FILE:trevind_signal_child>")
add_dependencies(trevind_signal_tests trevind_signal_child)

# The dialogs on a display whose window manager frames them; skipped where
# none is installed.
add_executable(trevind_framed_dialogs tst_trevindframeddialogs.cpp)
find_library(XCB_LIBRARY xcb REQUIRED)
target_link_libraries(trevind_framed_dialogs PRIVATE Qt6::Test trevind_ui ${XCB_LIBRARY})
target_include_directories(trevind_framed_dialogs PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
add_test(NAME trevind_framed_dialogs
  COMMAND sh ${PROJECT_SOURCE_DIR}/tests/velmora/shell/under-window-manager.sh $<TARGET_FILE:trevind_framed_dialogs>)
set_tests_properties(trevind_framed_dialogs PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 180 ENVIRONMENT "QT_QPA_PLATFORM=xcb;LC_ALL=C.UTF-8")
set_property(TEST trevind_framed_dialogs APPEND PROPERTY ENVIRONMENT ${VELMORA_SANITIZER_ENVIRONMENT})
