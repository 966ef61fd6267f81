# The asset protocol's decisions (GTK-free), over the embedded table of tools/. Included from the
# top level once every layer is known, so that it can reach the shell and the unit tests.
add_library(kestrix_asset_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.hpp)
target_include_directories(kestrix_asset_protocol PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestrix_asset_protocol PUBLIC kestrix_assets PRIVATE kestrix_warnings)

if(TARGET kestrix_shell)
  target_link_libraries(kestrix_shell PUBLIC kestrix_asset_protocol)
endif()
foreach(test unit_shell_asset_table_test unit_shell_asset_protocol_test unit_bundle_bundle_test
             unit_shell_asset_table_page_files_test
             bench_asset_protocol)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE kestrix_asset_protocol kestrix_bundler)
  endif()
endforeach()

# The page's integrity values as a real web view enforces them; the test starts its own Xvfb.
find_program(XVFB Xvfb)
add_executable(asset_integrity_window ${PROJECT_SOURCE_DIR}/tests/integration/asset_integrity_window.cpp)
target_link_libraries(asset_integrity_window PRIVATE kestrix_asset_protocol kestrix_bundler
                      PkgConfig::WEBKIT nlohmann_json::nlohmann_json GTest::gtest_main kestrix_warnings)
if(XVFB)
  add_test(NAME AssetIntegrityWindow COMMAND asset_integrity_window)
  set_tests_properties(AssetIntegrityWindow PROPERTIES LABELS integration TIMEOUT 300
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/integration/asset_integrity_window.supp")
endif()
