# The asset protocol's decisions (GTK-free), over the embedded table of tools/. Included from the
# top level once every layer is known, so that it can reach the shell. Its tests, benchmark and
# real-window test are registered under tests/ and bench/.
add_library(kestrix_asset_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.hpp)
target_include_directories(kestrix_asset_protocol PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestrix_asset_protocol PUBLIC kestrix_assets PRIVATE kestrix_warnings)

if(TARGET kestrix_shell)
  target_link_libraries(kestrix_shell PUBLIC kestrix_asset_protocol)
endif()
