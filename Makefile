# Rowquill: `make run` builds Release and starts the window; `make test` builds
# with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
CMAKE_GENERATOR := -G Ninja

FUZZ_SECONDS ?= 60

.PHONY: all run test bench fuzz package build-release build-test clean format

all: build-release

build-release:
	scripts/install-deps.sh run
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DROWQUILL_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build-release
	$(RELEASE_DIR)/bin/rowquill

build-test:
	scripts/install-deps.sh test
	cmake -S . -B $(TEST_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DROWQUILL_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench:
	scripts/install-deps.sh bench
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DROWQUILL_BUILD_TESTS=OFF -DROWQUILL_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bench/run.sh $(BENCH_DIR)

# A Debian package of a Release build: build/package/rowquill_<version>_amd64.deb
package: build-release
	scripts/install-deps.sh package
	cd $(RELEASE_DIR) && cpack -G DEB -B $(CURDIR)/build/package

# libFuzzer targets under ASan + UBSan, each run for FUZZ_SECONDS: make fuzz FUZZ_SECONDS=600
fuzz:
	scripts/install-deps.sh fuzz
	fuzz/run.sh $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
