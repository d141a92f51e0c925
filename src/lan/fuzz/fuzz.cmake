# The request parser and router, and the bounded JSON parse, under libFuzzer; each run for a
# bounded time by CTest.
find_program(TILL_CLANGXX NAMES clang++-14 clang++)
if(NOT TILL_CLANGXX)
  message(WARNING "clang++ not found: the LAN fuzz targets are not built (scripts/setup installs clang-14)")
  return()
endif()
include(ExternalProject)
ExternalProject_Add(lan_fuzz
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/lan-fuzz
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TILL_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  INSTALL_COMMAND ""
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${TILL_SUB_BUILD_JOBS}
  USES_TERMINAL_BUILD ON
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/lan-fuzz/fuzz_router ${CMAKE_BINARY_DIR}/lan-fuzz/fuzz_json)
add_test(NAME lan_fuzz_router
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.sh ${CMAKE_BINARY_DIR}/lan-fuzz/fuzz_router
                 ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/lan-fuzz/work)
set_tests_properties(lan_fuzz_router PROPERTIES TIMEOUT 240)
add_test(NAME lan_fuzz_json
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_fuzz.sh ${CMAKE_BINARY_DIR}/lan-fuzz/fuzz_json
                 ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/lan-fuzz/work-json json_corpus json.dict)
set_tests_properties(lan_fuzz_json PROPERTIES TIMEOUT 240)
