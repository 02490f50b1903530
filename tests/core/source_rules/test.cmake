# The rule reads every source file; unoptimised, the sanitizer build spends seconds on it.
target_compile_options(${test_target} PRIVATE -O2)
# Built optimised (it reads every source file of the tree), so it cannot reuse the tests' -O0
# precompiled header.
set_target_properties(${test_target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
