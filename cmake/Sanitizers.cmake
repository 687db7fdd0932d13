# QV_SANITIZE applies to everything built here, so libraries and tests agree on the runtime.
if(QV_SANITIZE)
  string(REPLACE ";" "," _qv_san "${QV_SANITIZE}")
  add_compile_options(-fsanitize=${_qv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_qv_san})
endif()

# With libFuzzer, the libraries under test carry the coverage instrumentation too; the fuzz
# targets alone add the fuzzer's main.
if(QV_LIBFUZZER)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link>)
endif()
