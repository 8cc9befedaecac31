# Without libFuzzer, the filter fuzz targets are built with a plain main that replays their
# seeds (found inputs included) as tests, in the normal and the sanitizer build.
file(GLOB replay_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_filter_*.cpp)
foreach(src ${replay_sources})
  get_filename_component(name ${src} NAME_WE)
  add_executable(replay_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE pdf_cos)
  chalkor_warnings(replay_${name})
  add_test(NAME fuzz_replay.${name}
           COMMAND replay_${name} --max-rss-mb=256 ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
endforeach()
