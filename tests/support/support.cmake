# The tests' support library: the helpers the tests, the benchmarks and the
# fuzzer share (the program runner, the UDP master, the frame and LRC
# builders, the pcap reader, the start-up of the real program). Headers
# only, each small, so every build (the fuzzer's clang build with its
# sanitizers among them) compiles them with its own flags.
#
# Included by the top-level CMakeLists.txt and by fuzz/CMakeLists.txt;
# VAK_TEST_SUPPORT_CORE names the core library the headers build against
# (vak_app, or the link layer as the fuzzer builds it).
add_library(vak_test_support INTERFACE)
# "support/frames.h" and the tests' other folders, as the tests include them.
target_include_directories(vak_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vak_test_support INTERFACE ${VAK_TEST_SUPPORT_CORE})
