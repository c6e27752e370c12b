# Time limits of the e2e runs, shared by run.sh and repeat.sh. A hang fails instead of blocking:
# every test has a time limit, and so has each run of node (hooks included). node applies the
# test limit to each test file as a whole too, and a window file of many scenes takes over two
# minutes on a busy two-core machine.
TEST_TIMEOUT_MS=300000
RUN_TIMEOUT=1800
