# The interface a person uses: `make run` and `make test`.
# make test builds everything (benchmarks and fuzz targets too, warnings as
# errors), runs every test through CTest, then the ThreadSanitizer pass.
JOBS ?= $(shell nproc)
RUN_DIR := build
TEST_DIR := build/asan
PACKAGE_BUILD_DIR := build/release
PACKAGE_DIR := build/packages

.PHONY: all deps build run test test-system bench fuzz package docs clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(RUN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(RUN_DIR) -j$(JOBS)

run: build
	@bash scripts/demo.sh $(RUN_DIR)

test: deps
	@cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DOT_SANITIZE=ON -DOT_BUILD_TESTS=ON \
	  -DOT_BUILD_BENCH=ON -DOT_BUILD_FUZZ_REPLAY=ON -DOT_WERROR=ON >/dev/null
	@cmake --build $(TEST_DIR) -j$(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j$(JOBS)
	@JOBS=$(JOBS) bash scripts/tsan-device-tests.sh
	@JOBS=$(JOBS) bash scripts/pooled-tests.sh

bench: deps
	@cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DOT_BUILD_TESTS=OFF -DOT_BUILD_BENCH=ON >/dev/null
	@cmake --build build/bench -j$(JOBS)
	@bash scripts/run-benchmarks.sh build/bench

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_BUILD_TESTS=OFF -DOT_BUILD_FUZZ=ON >/dev/null
	@cmake --build build/fuzz -j$(JOBS)
	@bash scripts/run-fuzzers.sh build/fuzz

# The API reference of the development package (Doxygen over the public
# headers; a warning fails it): build/docs/html/index.html.
docs: deps
	@cmake -S . -B $(RUN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOT_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(RUN_DIR) --target docs
	@echo "API reference: $(RUN_DIR)/docs/html/index.html"

# The Debian packages of the agent and of the development files, from a
# hardened Release build installed under /usr, checked for reproducibility,
# hardening and with lintian.
package: deps
	@bash scripts/build-packages.sh $(PACKAGE_BUILD_DIR) $(PACKAGE_DIR) $(JOBS)
	@bash scripts/lint-packages.sh $(PACKAGE_DIR)

# The system tests: the packages installed in a QEMU guest running Debian's
# kernel and systemd, checked as a user would see them (scripts/system-test/).
# SCENARIO=NAME runs only the scenarios whose names start with NAME;
# FAULT=NAME (see FAULTS in scripts/system-test/scenarios.py and the README)
# breaks that part of the installed packages first, to see the scenario that
# guards it fail.
test-system: package
	@/usr/bin/python3 scripts/system-test/run.py $(PACKAGE_DIR) $(if $(SCENARIO),--scenario $(SCENARIO)) $(if $(FAULT),--fault $(FAULT))

clean:
	rm -rf build
