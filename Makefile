# Korvane: `make run` sets up, builds and starts the application;
# `make test` sets up, builds and runs every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: setup build ui run test test-unit test-ui test-asan test-e2e bench clean

setup:
	@bash scripts/setup.sh

ui:
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: ui
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: setup build
	./$(BUILD_DIR)/korvane

test: setup build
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

bench: setup build
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && [ -f "$$b" ] && "$$b"; done; \
	if [ -f ui/package.json ]; then cd ui && npm run --silent bench; fi

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
