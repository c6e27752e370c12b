# Korvane: `make run` sets up, builds and starts the application;
# `make test` sets up, builds and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Configures the build folder when it is new or CMAKE_FLAGS changed; after that
# the build tool runs CMake again by itself when a CMakeLists.txt changes.
define configure
	@if [[ ! -f $(BUILD_DIR)/CMakeCache.txt || "$$(cat $(BUILD_DIR)/.korvane-cmake-flags 2>/dev/null)" != '$(CMAKE_FLAGS)' ]]; then \
	  cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null && echo '$(CMAKE_FLAGS)' > $(BUILD_DIR)/.korvane-cmake-flags; \
	fi
endef

.PHONY: setup build app ui run test test-unit test-ui test-asan test-e2e bench clean

setup:
	@bash scripts/setup.sh

# Everything: the page, the application, the test harness, the tests and the benchmarks.
build:
	$(configure)
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# What the application needs: the page and the korvane program with its libraries.
app:
	$(configure)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane

ui:
	$(configure)
	@cmake --build $(BUILD_DIR) --target korvane_page

run: setup
	@$(MAKE) --no-print-directory app
	./$(BUILD_DIR)/korvane

test: setup
	@$(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory test-unit test-ui test-asan test-e2e

test-unit:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent typecheck && npx vitest run; fi

# The decoding and dispatcher suites again under AddressSanitizer and UBSan.
test-asan:
	@cmake -S . -B $(ASAN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_SHELL=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS) --target test_support test_project test_host
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) -L 'support|project|host'

test-e2e:
	@if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh; fi

# The host benchmarks (build/bench), the page's unit benchmarks (Vitest) and
# every page benchmark in bench/page, Chromium and real window alike
# (scripts/bench-page.sh says how they are picked and run).
bench: setup
	@$(MAKE) --no-print-directory build
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done; \
	if [ -f ui/package.json ]; then (cd ui && npm run --silent bench); fi
	@KORVANE_BUILD_DIR=$(BUILD_DIR) bash scripts/bench-page.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
