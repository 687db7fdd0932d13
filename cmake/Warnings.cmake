# Strict warnings for the project's own targets (third-party code is built without them).
function(qv_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports moved-from optionals and variants as "maybe uninitialized" once inlining
    # at -O2 runs; the reports are wrong and change with unrelated edits. clang still checks.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()
