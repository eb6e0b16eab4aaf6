# Shared build helpers.

# velmora_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# A QtTest executable run by CTest on Qt's offscreen platform. Tests find the
# built program folder through VELMORA_DIST_DIR and the source tree through
# VELMORA_SOURCE_DIR; renderings for a person to look at go to RENDERINGS_DIR.
function(velmora_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    VELMORA_DIST_DIR="${VELMORA_DIST_DIR}"
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}"
    RENDERINGS_DIR="${CMAKE_CURRENT_BINARY_DIR}/renderings")
  # Helpers shared by the tests (renderings, pixel counts, fixture files).
  target_include_directories(${T_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests/common")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(environment QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 ${VELMORA_SANITIZER_ENVIRONMENT})
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${environment}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Puts a program into the program folder.
function(velmora_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${VELMORA_DIST_DIR}")
endfunction()
