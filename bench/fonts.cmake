# The font catalogue's build and match costs: cmake --build <dir> --target bench_fonts
add_executable(bench_fonts ${CMAKE_CURRENT_SOURCE_DIR}/fonts_catalogue.cpp)
target_link_libraries(bench_fonts PRIVATE quiverly_fonts)
add_dependencies(benchmarks bench_fonts)
