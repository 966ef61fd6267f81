# Our own code builds with every warning as an error; third-party headers come in as SYSTEM.
option(KESTRIX_WERROR "Treat warnings of our own code as errors" ON)
option(KESTRIX_FUZZ "Build the libFuzzer harnesses (needs clang)" OFF)
add_library(kestrix_warnings INTERFACE)
target_compile_options(kestrix_warnings INTERFACE -Wall -Wextra $<$<BOOL:${KESTRIX_WERROR}>:-Werror>)

option(KESTRIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESTRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
option(KESTRIX_TSAN "Build with ThreadSanitizer" OFF)
if(KESTRIX_TSAN)
  # ThreadSanitizer cannot follow atomic fences (g++ refuses them under it). Asio's fenced
  # blocks only add barriers around handlers whose hand-off already goes through the
  # scheduler's mutex, which the sanitizer does see; without them nothing is left unchecked.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
  add_link_options(-fsanitize=thread)
endif()

# GCC 12 at -O3 reports overlaps inside std::string concatenation (GCC bug 105329) and frees of
# non-heap objects inside std::variant destructors that cannot happen, which breaks the optimised
# build under -Werror.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kestrix_warnings INTERFACE -Wno-restrict -Wno-free-nonheap-object)
endif()
