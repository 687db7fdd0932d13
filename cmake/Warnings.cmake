# Strict warnings for the project's own targets (third-party code is built without them).
function(qv_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow -Wnon-virtual-dtor)
endfunction()
