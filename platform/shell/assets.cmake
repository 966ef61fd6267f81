# The asset protocol's decisions (GTK-free), over the embedded table of tools/. Included from the
# top level once every layer is known, so that it can reach the shell and the unit tests.
add_library(kestrix_asset_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.hpp)
target_include_directories(kestrix_asset_protocol PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestrix_asset_protocol PUBLIC kestrix_assets PRIVATE kestrix_warnings)

if(TARGET kestrix_shell)
  target_link_libraries(kestrix_shell PUBLIC kestrix_asset_protocol)
endif()
foreach(test unit_asset_table_test unit_asset_protocol_test unit_bundle_test unit_page_files_test)
  if(TARGET ${test})
    target_link_libraries(${test} PRIVATE kestrix_asset_protocol kestrix_bundler)
  endif()
endforeach()
