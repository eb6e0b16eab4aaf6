# The library's windows: tree and information pane, edits, dialogs.
set(LIBRARY_UI_TEST_VIDEOS
  ${PROJECT_SOURCE_DIR}/tests/decoder/testvideos.cpp ${PROJECT_SOURCE_DIR}/tests/decoder/testvideos.h)
foreach(test treeManager treeEdits newCategoryForm progressForm newVideoForm)
  velmora_add_test(NAME library_${test}_tests
    SOURCES tst_${test}.cpp LibraryTestKit.h ${LIBRARY_UI_TEST_VIDEOS}
    LIBS velmora_library_ui)
  target_include_directories(library_${test}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/decoder)
  add_dependencies(library_${test}_tests decoder)
endforeach()
# A decoder library that tells which thread opens and can hold an open up.
target_compile_definitions(library_treeManager_tests PRIVATE DECODER_WATCHED="$<TARGET_FILE:decoder_stub_watched>")
add_dependencies(library_treeManager_tests decoder_stub_watched)
# A decoder library that cannot seek past the start.
target_compile_definitions(library_newVideoForm_tests PRIVATE DECODER_NOSEEK="$<TARGET_FILE:decoder_stub_noseek>")
add_dependencies(library_newVideoForm_tests decoder_stub_noseek)
