# The rule reads every source file; unoptimised, the sanitizer build spends seconds on it.
target_compile_options(${test_target} PRIVATE -O2)
