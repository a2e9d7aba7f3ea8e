# Every fuzz target: name, source, libraries. Included twice: by fuzz/CMakeLists.txt, which
# builds each with libFuzzer, and by fuzz/replay.cmake, which builds each with the normal compiler
# and a small driver that feeds it the files under corpus/<name> as an ordinary test.
tessary_fuzz_target(xjson_reader_fuzz xjson_reader_fuzz.cpp tessary_xjson)
tessary_fuzz_target(read_app_fuzz read_app_fuzz.cpp tessary_appconfig)
tessary_fuzz_target(profile_reader_fuzz profile_reader_fuzz.cpp tessary_profile)
tessary_fuzz_target(dosk_response_fuzz dosk_response_fuzz.cpp tessary_dosk)
tessary_fuzz_target(vellor_response_fuzz vellor_response_fuzz.cpp tessary_vellor)
tessary_fuzz_target(digest_challenge_fuzz digest_challenge_fuzz.cpp tessary_vellor)
tessary_fuzz_target(url_multipart_fuzz url_multipart_fuzz.cpp tessary_http)
tessary_fuzz_target(flag_value_fuzz flag_value_fuzz.cpp tessary_cli)
