# The frame decoder binding, against stand-in libraries built here and
# against the real library in the program folder.
foreach(kind full noconvert reject noframe noseek watched)
  string(TOUPPER ${kind} KIND)
  add_library(decoder_stub_${kind} SHARED decoder_stub.c)
  target_compile_definitions(decoder_stub_${kind} PRIVATE STUB_${KIND})
  set_target_properties(decoder_stub_${kind} PROPERTIES
    PREFIX "" OUTPUT_NAME decoder AUTOMOC OFF
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/decoder_stubs/${kind}")
endforeach()

add_executable(decoder_probe decoder_probe.cpp)
target_link_libraries(decoder_probe PRIVATE velmora_library_core)

velmora_add_test(NAME library_decoder_tests
  SOURCES tst_decoder.cpp
    ${PROJECT_SOURCE_DIR}/tests/decoder/testvideos.cpp ${PROJECT_SOURCE_DIR}/tests/decoder/testvideos.h
  LIBS velmora_library_core)
target_include_directories(library_decoder_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/decoder)
target_compile_definitions(library_decoder_tests PRIVATE
  STUBS_DIR="${CMAKE_CURRENT_BINARY_DIR}/decoder_stubs"
  PROBE="$<TARGET_FILE:decoder_probe>")
add_dependencies(library_decoder_tests decoder decoder_probe
  decoder_stub_full decoder_stub_noconvert decoder_stub_reject decoder_stub_noframe)
