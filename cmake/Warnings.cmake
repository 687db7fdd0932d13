# Strict warnings for the project's own targets (third-party code is built without them).
function(qv_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # At -O2 g++ 12 reports moved-from optionals and variants as "maybe uninitialized", and
    # small vector inserts as out of bounds; the reports are wrong and come and go with
    # unrelated edits. clang still checks both.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds
                                             -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()
